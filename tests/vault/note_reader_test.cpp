/*
 * Checks how a note's text and file name become the fields shown for it, and how a reference typed
 * by a user finds one note. The first tests work on plain strings: splitting off the front matter
 * and looking up a field. The NoteReader tests write real files into a vault folder and go through
 * read_note_info and resolve_note_ref, where file name, title line and folder listing act
 * together. The last tables cover the cleaning of names and folder paths. Most tests are tables,
 * with failing rows holding the exact error text.
 */
#include "fixture.h"
#include "vault/note_reader.h"

namespace vault_test {
namespace {

using Names = std::vector<std::string>;

TEST(FrontMatter, SplitRules) {
  struct Case {
    std::string text;
    std::optional<std::string> front;
    std::string body;
  } cases[] = {
      {"---\ntype: x\n---\nbody", "type: x\n", "body"},
      {"---\r\ntype: x\r\n---\r\n\nbody", "type: x\r\n", "body"},  // one blank line after the block is dropped
      {"---\ntype: x\n---\n\n\nbody", "type: x\n", "\nbody"},
      {"---\ntype: x\n---", "type: x\n", ""},
      {"---\ntype: x\n---\r\nrest", "type: x\n", "rest"},
      {"---\ntype: x\n---\rrest\n", std::nullopt, "---\ntype: x\n---\rrest\n"},  // "---\r" then text: no close
      {"---\ntype: x\n--- \nbody", std::nullopt, "---\ntype: x\n--- \nbody"},  // blanks after the dashes
      {"---\ntype: x\nno close", std::nullopt, "---\ntype: x\nno close"},
      {"--- \ntype: x\n---\n", std::nullopt, "--- \ntype: x\n---\n"},
      {"---\n---\nb", "", "b"},
      {"plain", std::nullopt, "plain"},
  };
  for (const Case& c : cases) {
    auto split = vault::split_front_matter(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split.front_matter.has_value(), c.front.has_value());
    // The line above already reports a mismatch in presence. Both sides are tested here because
    // reading an empty optional is undefined.
    if (split.front_matter && c.front) { EXPECT_EQ(*split.front_matter, *c.front); }
    EXPECT_EQ(split.body, c.body);
  }
}

TEST(FrontMatter, CarriageReturnCloses) {
  // Three dashes followed by a carriage return (and the line feed) close the block.
  auto split = vault::split_front_matter("---\ntype: x\n---\r\r\nbody");
  ASSERT_TRUE(split.front_matter);
  EXPECT_EQ(split.body, "body");
}

TEST(FrontMatter, FieldLookup) {
  // The first type line wins over the later ones. Blanks around a value and a carriage return at
  // its end are trimmed, so "  2024-01-01 " gives "2024-01-01". A key with nothing after it gives
  // an empty text, while an absent key, or one in another case, gives nullopt.
  std::string fm = "type: character\n\n  type: indented\ntype : spaced\ntags: [\"a\"]\r\ntype: place\nempty:\nupdated:  2024-01-01 \n";
  EXPECT_EQ(vault::front_matter_field(fm, "type"), "character");
  EXPECT_EQ(vault::front_matter_field(fm, "tags"), "[\"a\"]");
  EXPECT_EQ(vault::front_matter_field(fm, "empty"), "");
  EXPECT_EQ(vault::front_matter_field(fm, "updated"), "2024-01-01");
  EXPECT_EQ(vault::front_matter_field(fm, "Type"), std::nullopt);
  EXPECT_EQ(vault::front_matter_field(fm, "status"), std::nullopt);
}

class NoteReader : public TempHome {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, because it creates root_.
    TempHome::SetUp();
    vault_ = root_ / "vault";
    fs::create_directories(vault_);
  }
  // Writes the note and reads it back through the vault. A failed read is reported here, and the
  // empty NoteInfo returned then lets the test go on without touching a missing value.
  vault::NoteInfo read(const std::string& name, const std::string& text) {
    put(vault_ / name, text);
    auto info = vault::read_note_info(vault_, name);
    EXPECT_TRUE(info) << (info ? "" : info.error());
    return info.value_or(vault::NoteInfo{});
  }
  fs::path vault_;
};

TEST_F(NoteReader, Fields) {
  // The first type line decides, so neither the JSON below tovalmere nor the later "type: place"
  // changes the type.
  auto n = read("Sub/Hero.MD",
                "---\nid: 1\ntype: character\ntags: [\"a\",\"b\"]\nstatus: \"draft\"\nupdated: 2024-05-01T00:00:00.000Z\n"
                "tovalmere:\n  {\"type\": \"json\"}\ntype: place\n---\n\nThe body.\n");
  EXPECT_EQ(n.title, "Hero");
  EXPECT_EQ(n.path, "Sub/Hero.MD");
  EXPECT_EQ(n.type, "character");
  EXPECT_EQ(n.tags, (Names{"a", "b"}));
  EXPECT_EQ(n.status, "draft");
  EXPECT_EQ(n.updated, "2024-05-01T00:00:00.000Z");
  EXPECT_EQ(n.body, "The body.\n");

  // Without a closing line there is no front matter: the type falls back to "note" and the whole
  // text is the body. The title keeps the mixed-case ".Md", while ".MD" above is dropped.
  auto plain = read("Mixed.Md", "---\nno closing line\n");
  EXPECT_EQ(plain.title, "Mixed.Md");
  EXPECT_EQ(plain.type, "note");
  EXPECT_EQ(plain.body, "---\nno closing line\n");
  EXPECT_EQ(plain.tags, Names{});
}

TEST_F(NoteReader, TagAndStatusForms) {
  struct Case {
    const char* tags;
    // Only a JSON list of strings with nothing after it gives tags. Any other form in the table
    // gives an empty list, not an error.
    Names expected;
  } tag_cases[] = {{"[\"x\", \"y\"]", {"x", "y"}}, {"x, y", {}}, {"[1, 2]", {}}, {"[\"x\"] extra", {}}, {"[]", {}}};
  for (const auto& c : tag_cases)
    EXPECT_EQ(read("t.md", std::string("---\ntags: ") + c.tags + "\n---\n").tags, c.expected) << c.tags;
  struct StatusCase {
    const char* raw;
    // A complete JSON string is unquoted and its escapes are resolved. Bare text, or a quote that
    // never closes, is kept as written.
    const char* expected;
  } status_cases[] = {{"\"done\"", "done"}, {"done", "done"}, {"\"open", "\"open"}, {"\"a\\\"b\"", "a\"b"}};
  for (const auto& c : status_cases)
    EXPECT_EQ(read("s.md", std::string("---\nstatus: ") + c.raw + "\n---\n").status, c.expected) << c.raw;
  // A type line with no value gives an empty type; the "note" default is only for a missing field.
  EXPECT_EQ(read("e.md", "---\ntype:\n---\n").type, "");
}

TEST_F(NoteReader, Errors) {
  put(root_ / "outside.md", "x");
  fs::create_directories(vault_ / "folder.md");
  put(vault_ / "bad.md", "\xff");
  // outside.md does exist, but above the vault, and the answer is the same as for a missing note.
  // A folder whose name ends in .md gets that answer too.
  EXPECT_EQ(vault::read_note_info(vault_, "../outside.md").error(), "Note not found: ../outside.md");
  EXPECT_EQ(vault::read_note_info(vault_, "folder.md").error(), "Note not found: folder.md");
  EXPECT_EQ(vault::read_note_info(vault_, "missing.md").error(), "Note not found: missing.md");
  EXPECT_EQ(vault::read_note_info(vault_, "bad.md").error(), "Could not read bad.md: stream did not contain valid UTF-8");
  // A sparse file just over the limit is refused before it is read.
  {
    // Seeking to the limit and writing one byte gives a size of kMaxNoteBytes + 1. The inner scope
    // closes the stream, so the byte is on disk before the note is read.
    std::ofstream big(vault_ / "big.md", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(vault::kMaxNoteBytes));
    big.put('x');
  }
  EXPECT_EQ(vault::read_note_info(vault_, "big.md").error(), "big.md is too large to read");
}

TEST_F(NoteReader, ResolveNoteRef) {
  for (const char* f : {"Projects/Plan.md", "Zeta.md", "A/Twin.md", "B/twin.MD", "Only.md.md"}) put(vault_ / f, "x");
  // The listing comes back sorted, whatever order the files were made in.
  EXPECT_EQ(vault::list_vault_notes(vault_), (Names{"A/Twin.md", "B/twin.MD", "Only.md.md", "Projects/Plan.md", "Zeta.md"}));
  struct Case {
    const char* ref;
    // Holds the found path or the error text, depending on ok. A found path has the case of the
    // file on disk, not the case that was typed.
    const char* result;
    bool ok;
  } cases[] = {
      {"./Projects/Plan", "Projects/Plan.md", true},
      {"  Projects\\Plan.md ", "Projects/Plan.md", true},
      {"./././PROJECTS/plan.MD", "Projects/Plan.md", true},
      {"plan", "Projects/Plan.md", true},         // title pass
      {"zeta", "Zeta.md", true},                  // path pass ("zeta" + ".md")
      {"only", "Only.md.md", true},               // title key drops every trailing .md
      {"A/Twin.md", "A/Twin.md", true},           // a full path beats the title twins
      {"twin", "\"twin\" matches several notes; use a full path: A/Twin.md, B/twin.MD", false},
      {"nothing", "No note found matching \"nothing\". Try search_notes.", false},
      {"  ./ ", "note is required", false},
      {"", "note is required", false},
  };
  for (const Case& c : cases) {
    auto r = vault::resolve_note_ref(vault_, c.ref);
    EXPECT_EQ(r.has_value(), c.ok) << c.ref;
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.ref;
  }
}

// Titles the page writes into a title line because the file name cannot hold them are read
// back the page's way; another tool's title unrelated to the name leaves the name.
TEST_F(NoteReader, TitleLineWhenTheNameIsWhatThePageGivesIt) {
  // The title line counts only when the file name is what that title would be given, alone or with
  // a number suffix, ignoring case. The suffix starts at 2 and has no leading zero: "Plan (2)"
  // carries the title "Plan", but "Plan (1)" and "Plan (02)" keep their own names. An empty title
  // belongs to "Untitled".
  struct Case {
    const char* path;
    const char* line;
    const char* title;
  } cases[] = {
      {"Tides_ spring_neap_ _notes_.md", "title: \"Tides: spring/neap? \\\"notes\\\"\"", "Tides: spring/neap? \"notes\""},
      {"Plan (2).md", "title: \"Plan\"", "Plan"},
      {"Sub/plan (13).md", "title: Plan", "Plan"},
      {"Untitled.md", "title: \"\"", ""},
      {"Untitled (3).md", "title: ''", ""},
      {"hidden.md", "title: '.hidden'", ".hidden"},
      {"It's_ a.md", "title: 'It''s: a'", "It's: a"},
      {"a_b_c_d.md", "title: \"a\\u0001b\\tc\\u0085d\"", "a\u0001b\tc\u0085d"},
      {"x.md", "title: \"\\u00a0 x \\u3000\"", "\u00a0 x \u3000"},
      {"project.roadmap.md", "title: Roadmap", "project.roadmap"},
      {"Plan (1).md", "title: Plan", "Plan (1)"},
      {"Plan (02).md", "title: Plan", "Plan (02)"},
      {"Plan 2.md", "title: Plan", "Plan 2"},
      {"Other.md", "title: \"Tides: x\"", "Other"},
      {"NoLine.md", "desc: x", "NoLine"},
  };
  for (const Case& c : cases) {
    auto n = read(c.path, std::string("---\nid: n\n") + c.line + "\n---\nbody");
    EXPECT_EQ(n.title, c.title) << c.path;
  }
  // A long title: the cut name, and the cut name with a suffix, both carry it.
  std::string title = "a";
  for (int i = 0; i < 100; ++i) title += "\xE2\x82\xAC";  // 301 bytes
  // The sign takes three bytes and is never split. The plain name keeps 83 of them, 1 + 83 * 3 =
  // 250 bytes. The suffix " (2)" needs four bytes more, so only 82 fit: 1 + 82 * 3 + 4 = 251.
  std::string cut = "a", cut2 = "a";
  for (int i = 0; i < 83; ++i) cut += "\xE2\x82\xAC";
  for (int i = 0; i < 82; ++i) cut2 += "\xE2\x82\xAC";
  EXPECT_EQ(vault::page_file_stem(title), cut);
  EXPECT_EQ(read(cut + ".md", "---\ntitle: \"" + title + "\"\n---\n").title, title);
  EXPECT_EQ(read(cut2 + " (2).md", "---\ntitle: \"" + title + "\"\n---\n").title, title);
  // With a leading zero this is no suffix, so the long title is not matched and the file name
  // stands.
  EXPECT_EQ(read(cut2 + " (02).md", "---\ntitle: \"" + title + "\"\n---\n").title, cut2 + " (02)");
}

TEST_F(NoteReader, ResolveByTheTitleAsTyped) {
  put(vault_ / "Tides_ spring_neap_ _notes_.md", "---\nid: t\ntitle: \"Tides: spring/neap? \\\"notes\\\"\"\n---\nx");
  put(vault_ / "P/Plan.md", "x");
  put(vault_ / "W/Plan (2).md", "---\ntitle: \"Plan\"\n---\nx");
  put(vault_ / "project.roadmap.md", "---\ntitle: Roadmap\n---\nx");
  EXPECT_EQ(vault::resolve_note_ref(vault_, "Tides: spring/neap? \"notes\"").value(), "Tides_ spring_neap_ _notes_.md");
  EXPECT_EQ(vault::resolve_note_ref(vault_, "tides_ spring_neap_ _notes_").value(), "Tides_ spring_neap_ _notes_.md");
  // Both notes are titled Plan, one by its file name and one by its title line, so the short
  // reference is ambiguous. The numbered file name below fits only one of them.
  EXPECT_EQ(vault::resolve_note_ref(vault_, "plan").error(), "\"plan\" matches several notes; use a full path: P/Plan.md, W/Plan (2).md");
  EXPECT_EQ(vault::resolve_note_ref(vault_, "Plan (2)").value(), "W/Plan (2).md");
  // The title line has nothing to do with the name project.roadmap, so the note cannot be found by
  // it.
  EXPECT_FALSE(vault::resolve_note_ref(vault_, "Roadmap"));
}

TEST(SanitizeName, Table) {
  struct Case {
    std::string in;
    // Holds the cleaned name, or the error when ok is false. Each unsafe character becomes one
    // underscore, even the two-byte control character \xC2\x85. The reserved check ignores case
    // and the extension, so "Con.txt" fails, while "COM0", "COM10" and "console" pass.
    std::string out;
    bool ok;
  } cases[] = {
      {"  ..My: note? . ", "My_ note_", true},
      {"con", "\"con\" is a reserved filename on Windows", false},
      {"Con.txt", "\"Con.txt\" is a reserved filename on Windows", false},
      {"lpt9.md", "\"lpt9.md\" is a reserved filename on Windows", false},
      {"COM10", "COM10", true},
      {"COM0", "COM0", true},
      {"console", "console", true},
      {"***", "___", true},
      {"...", "name is empty after removing unsafe characters", false},
      {"   ", "name is empty after removing unsafe characters", false},
      {"a\tb\x7f" "c\xC2\x85" "d", "a_b_c_d", true},
      {"a/b\\c|d<e>f\"g", "a_b_c_d_e_f_g", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    auto r = vault::sanitize_name(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_EQ(r ? *r : r.error(), c.out) << c.in;
  }
  // Cut to 120 characters first, then trailing dots and blanks go.
  std::string long_title = std::string(118, 'x') + " ." + std::string(80, 'y');
  EXPECT_EQ(vault::sanitize_name(long_title).value(), std::string(118, 'x'));
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(vault::sanitize_name(accents).value().size(), 240u);  // 120 characters of two bytes
}

TEST(FolderSegments, Table) {
  struct Case {
    const char* in;
    // Both kinds of slash separate. Segments that come out empty or reserved are left out without
    // failing the path, so ".." does not go up a level: Places stays in the result.
    Names out;
  } cases[] = {
      {"/Lore//Places\\..\\Cities/", {"Lore", "Places", "Cities"}},
      {"", {}},
      {"///", {}},
      {"a/con/b/***", {"a", "b", "___"}},
      {" . /x. ", {"x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(vault::folder_segments(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vault_test
