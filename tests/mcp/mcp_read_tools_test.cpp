// The read tools over small vaults: list_notes, search_notes, read_note, get_backlinks.
#include <gtest/gtest.h>

#include <fstream>

#include "mcp_process.h"

namespace mcp_test {
namespace {

using base::json;

// The front text must end with its own newline, because the closing "---" is put directly behind
// it.
std::string note(const std::string& front, const std::string& body) { return "---\n" + front + "---\n" + body; }

TEST(ListNotes, FolderFilterLimitAndNotice) {
  Sandbox s;
  s.write("Characters/Ilsen Varo.md", note("type: character\ntags: [\"hero\",\"north\"]\n", "x"));
  s.write("Characters/Sub/Mara.MD", "plain");
  s.write("Charms.md", "x");
  s.write("Places/Harbor.md", "x");
  // This note, the one in .trash and the .txt file must be missing from every listing below.
  s.write("attachments/hidden.md", "x");
  s.write(".trash/gone.md", "x");
  s.write("Characters/notes.txt", "x");
  // These bytes are not valid UTF-8. The file is still listed, marked as unreadable, and counts
  // towards the total of 5.
  s.write("Places/bad.md", "\xff\xfe");
  const std::string chars = "- Ilsen Varo (Characters/Ilsen Varo.md) [character] #hero #north\n- Mara (Characters/Sub/Mara.MD) [note]";
  // Case, the direction of slashes, and slashes or blanks around the name make no difference to
  // the folder filter.
  for (const std::string folder : {"Characters", "/characters\\", " \\CHARACTERS/ "})
    EXPECT_EQ(s.call_ok("list_notes", {{"folder", folder}}), chars) << folder;
  EXPECT_EQ(s.call_ok("list_notes", {{"folder", "characters\\sub"}}), "- Mara (Characters/Sub/Mara.MD) [note]");
  // "Char" begins both "Characters" and "Charms.md" but matches neither: the filter compares whole
  // folder names.
  EXPECT_EQ(s.call_ok("list_notes", {{"folder", "Char"}}), "No notes found.");
  EXPECT_EQ(s.call_ok("list_notes", {{"folder", "Places"}}), "- Harbor (Places/Harbor.md) [note]\n- Places/bad.md (unreadable)");

  const std::string all = s.call_ok("list_notes", json::object());
  // Paths sort by byte value, so "Harbor.md" comes before "bad.md" because capitals precede small
  // letters.
  EXPECT_EQ(all, chars + "\n- Charms (Charms.md) [note]\n- Harbor (Places/Harbor.md) [note]\n- Places/bad.md (unreadable)");
  EXPECT_EQ(s.call_ok("list_notes", {{"limit", 2}}),
            chars + "\n… 2 of 5 notes shown; raise limit or narrow folder.");
  // A limit of 0 is raised to 1, so one note is shown and not an empty list.
  EXPECT_EQ(s.call_ok("list_notes", {{"limit", 0}}),
            "- Ilsen Varo (Characters/Ilsen Varo.md) [character] #hero #north\n… 1 of 5 notes shown; raise limit or narrow folder.");
  // A limit that is not a non-negative integer is absent.
  for (const json& bad : {json(-1), json(2.0), json("2"), json(nullptr)})
    EXPECT_EQ(s.call_ok("list_notes", {{"limit", bad}}), all) << bad.dump();
}

TEST(ListNotes, CapsAtFiveHundred) {
  Sandbox s;
  for (int i = 0; i < 520; ++i) s.write("n" + std::to_string(1000 + i) + ".md", "");
  // A limit of 1000 is lowered to 500. The second call gives no limit and gets the default of 100.
  const std::string text = s.call_ok("list_notes", {{"limit", 1000}});
  EXPECT_TRUE(text.ends_with("\n… 500 of 520 notes shown; raise limit or narrow folder.")) << text.substr(text.size() - 80);
  EXPECT_TRUE(s.call_ok("list_notes", json::object()).ends_with("… 100 of 520 notes shown; raise limit or narrow folder."));
}

TEST(ListNotes, FolderLinkOutOfTheVaultIsNotWalked) {
  Sandbox s;
  fs::create_directories(s.dir / "outside");
  std::ofstream(s.dir / "outside" / "secret.md") << "secret";
  // A folder link that leaves the vault adds nothing to the listing, not even an unreadable entry.
  fs::create_directory_symlink(s.dir / "outside", s.vault / "escape");
  fs::create_directories(s.vault / "real");
  s.write("real/in.md", "x");
  // Two paths now lead to one folder. Which of them is listed depends on which the walk meets
  // first, so the check below accepts either.
  fs::create_directory_symlink(s.vault / "real", s.vault / "alias");
  fs::create_directory_symlink(s.vault, s.vault / "real" / "loop");  // a loop back to the vault is cut off
  fs::create_symlink(s.dir / "outside" / "secret.md", s.vault / "leak.md");
  const std::string text = s.call_ok("list_notes", json::object());
  // The folder and its link inside the vault are one folder: its note is listed once.
  EXPECT_TRUE(text == "- in (alias/in.md) [note]\n- leak.md (unreadable)" ||
              text == "- leak.md (unreadable)\n- in (real/in.md) [note]")
      << text;
  // "leak" does match a listed name, and only the reading is refused. Hence the message differs
  // from the "No note found matching" at the end of this test, where the reference matches
  // nothing.
  EXPECT_EQ(s.call_err("read_note", {{"note", "leak"}}), "Note not found: leak.md");
  // The scans skip the file link leading out, and read one that stays inside.
  std::ofstream(s.vault / "real" / "in.md") << "secret inside [[Target]]";
  fs::create_symlink(s.vault / "real" / "in.md", s.vault / "inner.md");
  s.write("Target.md", "t");
  // Both texts contain "secret" and [[Target]] and differ only in "inside" and "outside", so
  // finding "outside" in a reply would prove that the link was followed.
  std::ofstream(s.dir / "outside" / "secret.md") << "secret outside [[Target]]";
  const std::string hits = s.call_ok("search_notes", {{"query", "secret"}});
  EXPECT_EQ(hits.find("outside"), std::string::npos) << hits;
  EXPECT_NE(hits.find("- inner (inner.md): …secret inside"), std::string::npos) << hits;
  const std::string links = s.call_ok("get_backlinks", {{"note", "Target"}});
  EXPECT_EQ(links.find("outside"), std::string::npos) << links;
  EXPECT_NE(links.find("- inner (inner.md): secret inside [[Target]]"), std::string::npos) << links;
  // The text is the listing taken earlier; the name secret.md would appear in it if the walk had
  // entered "escape".
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(s.call_err("read_note", {{"note", "escape/secret.md"}}), "No note found matching \"escape/secret.md\". Try search_notes.");
}

// The numbers beside the notes are their ranks: 2 when the title holds every query word, plus 1
// when the tags do. So b/Dragon Lore.md scores 2 + 1 = 3 and comes before a/Dragon Lore.md with 2,
// although its path sorts later. Equal ranks fall back to path order.
TEST(SearchNotes, RanksByTitleAndTagsThenPath) {
  Sandbox s;
  s.write("b/Dragon Lore.md", note("tags: [\"dragon\",\"lore\"]\n", "nothing here"));   // 3
  s.write("a/Dragon Lore.md", note("tags: []\n", "body"));                               // 2
  // The words may be spread over a note: "dragon" is only in the title and "lore" in the tags and
  // body. That is enough for a match but earns no rank.
  s.write("Dragon Notes.md", note("tags: [\"lore\"]\n", "about lore"));                 // 0: "lore" not in title
  s.write("Other.md", note("tags: [\"dragon lore\"]\n", "x"));                          // 1
  s.write("Plain.md", "The dragon tells lore.");                                         // 0
  // Lacks "lore" and must not appear, since every word has to match.
  s.write("Miss.md", "only dragon");
  const std::string text = s.call_ok("search_notes", {{"query", "DRAGON  lore"}});
  // A snippet follows only where the body holds a query word, so the first three lines have none.
  EXPECT_EQ(text,
            "- Dragon Lore (b/Dragon Lore.md)\n"
            "- Dragon Lore (a/Dragon Lore.md)\n"
            "- Other (Other.md)\n"
            "- Dragon Notes (Dragon Notes.md): …about lore…\n"
            "- Plain (Plain.md): …The dragon tells lore.…");
  EXPECT_EQ(s.call_ok("search_notes", {{"query", "dragon lore"}, {"limit", 2}}),
            "- Dragon Lore (b/Dragon Lore.md)\n- Dragon Lore (a/Dragon Lore.md)\n… 2 of 5 matches shown.");
  EXPECT_EQ(s.call_ok("search_notes", {{"query", "dragon lore"}, {"limit", 0}}),
            "- Dragon Lore (b/Dragon Lore.md)\n… 1 of 5 matches shown.");
  EXPECT_EQ(s.call_ok("search_notes", {{"query", "dragon lore"}, {"limit", 5.0}}),
            s.call_ok("search_notes", {{"query", "dragon lore"}, {"limit", "5"}}));
  EXPECT_EQ(s.call_ok("search_notes", {{"query", "unicorn"}}), "No notes match \"unicorn\".");
}

TEST(SearchNotes, QueryFailuresAndTheCutQuery) {
  Sandbox s;
  s.write("A.md", "x");
  // A missing query and one of the wrong type share a message, while a string of blanks gets its
  // own.
  EXPECT_EQ(s.call_err("search_notes", json::object()), "query is required");
  EXPECT_EQ(s.call_err("search_notes", {{"query", 7}}), "query is required");
  EXPECT_EQ(s.call_err("search_notes", {{"query", " \t\n "}}), "query is empty");
  // 199 letters and "é" make 200 characters but 201 bytes. Only the "z" is cut, so the limit
  // counts characters, and "…" takes the place of what was removed.
  const std::string long_query(199, 'q');
  EXPECT_EQ(s.call_ok("search_notes", {{"query", long_query + "éz"}}), "No notes match \"" + long_query + "é…\".");
  s.write("B.md", long_query + "é…z");  // the cut query, "…" included, is what is searched
  // The match starts at byte 0 and the snippet keeps 160 letters. The first closing "…" marks the
  // cut and the second is the one that ends every snippet.
  EXPECT_EQ(s.call_ok("search_notes", {{"query", long_query + "éz"}}), "- B (B.md): …" + std::string(160, 'q') + "……");
}

TEST(SearchNotes, SnippetsStartSixtyBytesBackAndStayValidUtf8) {
  Sandbox s;
  const std::string pad60(60, 'a');
  s.write("Near.md", "0123456789needle\r\nnext line");
  // The needle starts at byte 61, so the snippet starts at byte 1 and the "X" is lost. In Near.md
  // it starts at byte 10, and the snippet simply begins with the body.
  s.write("Far.md", "X" + pad60 + "needle");
  // "é" is two bytes: 60 bytes back lands inside one, so the start moves back to its first byte.
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "é";
  // 40 accents take 80 bytes and "b" one, so the needle is at byte 81. 81 - 60 = 21 is the second
  // byte of an "é", and the start moves back to 20, hence the substr(20) below.
  s.write("Multi.md", accents + "bneedle");
  // "İ" grows when lower-cased; the snippet then comes from the lower-cased body.
  s.write("Grow.md", "İİİ Needle in CAPS");
  // "needle " is 7 bytes, and 153 letters fill the snippet up to 160.
  s.write("Long.md", "needle " + std::string(300, 'z'));
  // None of the titles or tags match, so the notes come in path order. In Near.md the "\r" and the
  // "\n" each become a space, which gives two in a row.
  EXPECT_EQ(s.call_ok("search_notes", {{"query", "needle"}}),
            "- Far (Far.md): …" + pad60 + "needle…\n"
            "- Grow (Grow.md): …i\xCC\x87i\xCC\x87i\xCC\x87 needle in caps…\n"
            "- Long (Long.md): …needle " + std::string(153, 'z') + "……\n"
            "- Multi (Multi.md): …" + accents.substr(20) + "bneedle…\n"
            "- Near (Near.md): …0123456789needle  next line…");
  // Replies replace invalid UTF-8 with U+FFFD; none may appear.
  EXPECT_EQ(s.call_ok("search_notes", {{"query", "needle"}}).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(SearchNotes, CaseFoldingOfTitlesTagsAndBodies) {
  struct Case {
    const char* title;
    const char* tags;
    const char* body;
    const char* query;
    bool found;
  };
  // Matching works on lower-cased text, without further folding. "ẞ" becomes "ß" and the Kelvin
  // sign becomes "k", so those match, but "SS" never equals "ß", "I" does not become "ı", and
  // accents are kept. "ノート" is found inside a longer run of text because words need no boundary.
  const Case cases[] = {
      {"Plain", "[]", "The DRAGON sleeps", "dragon", true},
      {"Caps Query", "[]", "the dragon sleeps", "DRAGON", true},
      {"Title Only", "[]", "nothing", "title only", true},
      {"Tagged", "[\"Lore\"]", "nothing", "LORE", true},
      {"Near Miss", "[]", "drago n", "dragon", false},
      {"Strasse", "[]", "STRASSE", "straße", false},
      {"Sharp", "[]", "Die STRAẞE", "straße", true},
      {"Kelvin", "[]", "273 \u212A", "273 k", true},
      {"Dotted", "[]", "İzmir", "i̇zmir", true},
      {"Dotless", "[]", "IZMIR", "ızmir", false},
      {"Greek", "[\"ΣΟΦΊΑ\"]", "x", "σοφία", true},
      {"Accent", "[]", "ÉCOLE", "ecole", false},
      {"Kana", "[]", "日本語のノート", "ノート", true},
  };
  Sandbox s;
  for (const auto& c : cases) s.write(std::string("Cases/") + c.title + ".md", note(std::string("tags: ") + c.tags + "\n", c.body));
  for (const auto& c : cases) {
    const std::string text = s.call_ok("search_notes", {{"query", c.query}, {"limit", 50}});
    // The cases share one vault, and "dragon" finds both Plain and Caps Query. So the check looks
    // for the case's own line and not for the whole reply.
    const std::string line = std::string("- ") + c.title + " (Cases/" + c.title + ".md)";
    EXPECT_EQ(text.find(line) != std::string::npos, c.found) << c.title << " / " << c.query << "\n" << text;
  }
}

TEST(ReadNote, MetadataBodyAndTruncation) {
  Sandbox s;
  // The body starts with an empty line, yet the reply shows just one blank line after "Updated",
  // as it does for Bare.md. The newline that follows the front matter is therefore not repeated.
  s.write("Characters/Ilsen Varo.md",
          note("id: 1\ntype: character\ntags: [\"hero\",\"north\"]\nstatus: \"draft\"\nupdated: 2024-05-01T09:30:12.345Z\n",
               "\nBody line\n"));
  s.write("Bare.md", "just text");
  std::string big, kept;
  // Alternating one-byte and two-byte letters tell characters from bytes: the 200000 characters
  // kept are 300000 bytes.
  for (int i = 0; i < 250000; ++i) big += i % 2 ? "a" : "ö";
  for (int i = 0; i < 200000; ++i) kept += i % 2 ? "a" : "ö";
  s.write("Big.md", big);
  EXPECT_EQ(s.call_ok("read_note", {{"note", "Ilsen Varo"}}),
            "Title: Ilsen Varo\nPath: Characters/Ilsen Varo.md\nType: character\nTags: hero, north\nStatus: draft\n"
            "Updated: 2024-05-01T09:30:12.345Z\n\nBody line\n");
  const std::string bare = "Title: Bare\nPath: Bare.md\nType: note\nTags: -\nStatus: -\nUpdated: -\n\njust text";
  // Blanks around the reference, a leading "./", backslashes, case and the ".md" ending are all
  // optional ways to name the same note.
  for (const std::string ref : {"Bare", "./bare", "  .\\BARE.MD ", "bare.md"}) EXPECT_EQ(s.call_ok("read_note", {{"note", ref}}), bare) << ref;
  const std::string head = "Title: Big\nPath: Big.md\nType: note\nTags: -\nStatus: -\nUpdated: -\n\n";
  EXPECT_EQ(s.call_ok("read_note", {{"note", "Big"}}),
            head + kept + "…\n\n[truncated: note is longer than the read limit]");
}

// Titles a file name cannot hold, as the app writes them, and another tool's unrelated title.
TEST(ReadNote, TitlesAsTheAppReadsThem) {
  Sandbox s;
  // Replacing each of : / ? and the quotes in this title by "_" gives exactly the file name, so
  // the title is taken as the note's own.
  s.write("Tides_ spring_neap_ _notes_.md", note("id: t\ntitle: \"Tides: spring/neap? \\\"notes\\\"\"\n", "Moon."));
  // "Roadmap" does not lead to the file name "project.roadmap", so this note goes by its file name
  // and the last check cannot find it by its title.
  s.write("project.roadmap.md", note("id: r\ntitle: Roadmap\n", "See [[Tides: spring/neap? \"notes\"]]."));
  const std::string tides = "Title: Tides: spring/neap? \"notes\"\nPath: Tides_ spring_neap_ _notes_.md\nType: note\nTags: -\n"
                            "Status: -\nUpdated: -\n\nMoon.";
  EXPECT_EQ(s.call_ok("read_note", {{"note", "Tides: spring/neap? \"notes\""}}), tides);
  EXPECT_EQ(s.call_ok("list_notes", json::object()),
            "- Tides: spring/neap? \"notes\" (Tides_ spring_neap_ _notes_.md) [note]\n- project.roadmap (project.roadmap.md) [note]");
  EXPECT_EQ(s.call_ok("search_notes", {{"query", "spring/neap"}}),
            "- Tides: spring/neap? \"notes\" (Tides_ spring_neap_ _notes_.md)\n"
            "- project.roadmap (project.roadmap.md): …See [[Tides: spring/neap? \"notes\"]].…");
  // The note is named by its path here, while the link in the other note uses the title; both must
  // lead to the same note.
  EXPECT_EQ(s.call_ok("get_backlinks", {{"note", "Tides_ spring_neap_ _notes_.md"}}),
            "- project.roadmap (project.roadmap.md): See [[Tides: spring/neap? \"notes\"]].");
  EXPECT_EQ(s.call_err("read_note", {{"note", "Roadmap"}}), "No note found matching \"Roadmap\". Try search_notes.");
}

TEST(ReadNote, ReferenceFailures) {
  Sandbox s;
  s.write("a/Plan.md", "x");
  s.write("b/plan.md", "x");
  // One byte more than 16 MiB, the smallest size that must be refused as too large.
  s.write("Huge.md", std::string(16 * 1024 * 1024 + 1, 'x'));
  // The first byte of a two-byte sequence with nothing after it, so the file is not valid UTF-8.
  s.write("Bad.md", "\xc3");
  EXPECT_EQ(s.call_err("read_note", json::object()), "note is required");
  // Nothing is left of " ./ " once the blanks and the "./" are removed, so it counts as missing.
  EXPECT_EQ(s.call_err("read_note", {{"note", " ./ "}}), "note is required");
  EXPECT_EQ(s.call_err("read_note", {{"note", "Nowhere"}}), "No note found matching \"Nowhere\". Try search_notes.");
  EXPECT_EQ(s.call_err("read_note", {{"note", "PLAN"}}), "\"PLAN\" matches several notes; use a full path: a/Plan.md, b/plan.md");
  // The folder in the reference settles what the bare name could not.
  EXPECT_EQ(s.call_ok("read_note", {{"note", "b/plan"}}).substr(0, 11), "Title: plan");
  EXPECT_EQ(s.call_err("read_note", {{"note", "Huge"}}), "Huge.md is too large to read");
  EXPECT_EQ(s.call_err("read_note", {{"note", "Bad"}}).substr(0, 19), "Could not read Bad.");
}

TEST(GetBacklinks, AliasesHeadingsCaseAndSelfLinks) {
  Sandbox s;
  // The note's link to itself must not be reported.
  s.write("Characters/Ilsen Varo.md", note("type: character\n", "I am [[Ilsen Varo]] myself."));
  // Links twice, but only the first linking line is shown, trimmed at both ends. Case and the
  // alias after "|" do not matter.
  s.write("A.md", "first line\n  Met [[ilsen VARO|the captain]] today.  \r\nagain [[Ilsen Varo]]");
  s.write("B.md", "See [[Other]] and [[ Ilsen Varo#Early life ]].");
  // The first link is not closed on its own line and the last is not closed at all, so neither
  // counts.
  s.write("C.md", "broken [[Ilsen Varo\nnext [[nope]] [[Ilsen");
  // The "#" stands after the "|" and so belongs to the alias, not to a heading.
  s.write("D.md", note("tags: []\n", "[[x]] then [[Ilsen Varo|alias#not heading]]"));
  s.write("E.md", "Ilsen Varo without brackets");
  // The quoted line is cut after 200 characters, so here the link itself is not shown, though it
  // was found.
  s.write("F.md", std::string(250, 'w') + " [[Ilsen Varo]]");
  EXPECT_EQ(s.call_ok("get_backlinks", {{"note", "characters/ilsen varo.md"}}),
            "- A (A.md): Met [[ilsen VARO|the captain]] today.\n"
            "- B (B.md): See [[Other]] and [[ Ilsen Varo#Early life ]].\n"
            "- D (D.md): [[x]] then [[Ilsen Varo|alias#not heading]]\n"
            "- F (F.md): " + std::string(200, 'w') + "…");
  EXPECT_EQ(s.call_ok("get_backlinks", {{"note", "E"}}), "No notes link to \"E\".");
  EXPECT_EQ(s.call_err("get_backlinks", json::object()), "note is required");
}

}  // namespace
}  // namespace mcp_test
