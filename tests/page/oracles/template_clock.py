# Template variable values by Python's datetime and zoneinfo, the oracle of templates.test.js.
# Reads [{zone, wall: [y, mo, d, h, mi, s, ms], fold}] as JSON; writes [{ms, values}] as JSON.
import json
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

out = []
for case in json.load(sys.stdin):
    y, mo, d, h, mi, s, ms = case["wall"]
    local = datetime(y, mo, d, h, mi, s, ms * 1000, tzinfo=ZoneInfo(case["zone"]), fold=case.get("fold", 0))
    epoch_ms = round(local.timestamp() * 1000)
    # Back from the instant, as the page sees it: a wall time that does not exist moves on.
    local = datetime.fromtimestamp(epoch_ms / 1000, ZoneInfo(case["zone"]))
    utc = datetime.fromtimestamp(epoch_ms / 1000, timezone.utc)
    date = local.strftime("%Y-%m-%d")
    time = local.strftime("%H:%M")
    out.append({"ms": epoch_ms, "values": {
        "{{date}}": date,
        "{{date:long}}": "%s, %s %d, %d" % (local.strftime("%A"), local.strftime("%B"), local.day, local.year),
        "{{date:short}}": local.strftime("%d/%m/%Y"),
        "{{time}}": time,
        "{{time:12}}": "%d:%s %s" % (local.hour % 12 or 12, local.strftime("%M"), "AM" if local.hour < 12 else "PM"),
        "{{datetime}}": date + " " + time,
        "{{weekday}}": local.strftime("%A"),
        "{{month}}": local.strftime("%B"),
        "{{year}}": str(local.year),
        "{{timestamp}}": str(epoch_ms),
        "{{iso}}": utc.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (utc.microsecond // 1000),
    }})
json.dump(out, sys.stdout)
