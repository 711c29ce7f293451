# BibTeX files read by pybtex (strict), the oracle of bibtex.test.js. Reads a JSON list of
# file texts; writes, per text, {"entries": [[type, key, {field: value}]]} or {"error": text}.
# Values as the import keeps them: every brace dropped, white-space runs one blank, trimmed.
import json
import re
import sys

from pybtex.database.input.bibtex import Parser


def clean(value):
    return re.sub(r"\s+", " ", value.replace("{", "").replace("}", "")).strip()


out = []
for text in json.load(sys.stdin):
    try:
        data = Parser(person_fields=()).parse_string(text)
        out.append({"entries": [[e.type.lower(), key, {k.lower(): clean(v) for k, v in e.fields.items()}]
                                for key, e in data.entries.items()]})
    except Exception as error:  # every refusal counts alike
        out.append({"error": "%s: %s" % (type(error).__name__, error)})
json.dump(out, sys.stdout)
