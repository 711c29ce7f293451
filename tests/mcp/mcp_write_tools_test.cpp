// The write tools: create_note file bytes and refusals, append_to_note resulting bytes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "mcp_process.h"

namespace mcp_test {
namespace {

using base::json;

const std::string kDisabled =
    "Write tools are disabled. The user must add --allow-write to this server's args to enable them.";
// Only whole seconds in UTC pass: the fraction must be exactly .000 and the zone Z. The pattern
// has no anchors, so regex_match holds a full value to it while stamp_of uses it to search inside
// a file.
const std::regex kStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.000Z)");

// The same refusal must come back for empty and for well-formed arguments, so the switch is
// checked before any argument is. The two file checks at the end show that neither call had an
// effect.
TEST(WriteTools, DisabledWithoutAllowWriteEvenWithoutArguments) {
  Sandbox s;
  s.write("A.md", "a");
  for (const std::string tool : {"create_note", "append_to_note"}) {
    EXPECT_EQ(s.call_err(tool, json::object()), kDisabled);
    EXPECT_EQ(s.call_err(tool, {{"title", "B"}, {"note", "A"}, {"text", "x"}}), kDisabled);
  }
  EXPECT_EQ(s.read("A.md"), "a");
  EXPECT_FALSE(fs::exists(s.vault / "B.md"));
}

TEST(CreateNote, WritesTheTemplateExactly) {
  Sandbox s;
  // The title is trimmed, then ':' and '?' each become '_' in the file name. In the folder a
  // backslash separates like a slash, empty parts vanish, and ".." is dropped rather than
  // resolved: resolving it would leave Characters alone instead of Characters/Main.
  EXPECT_EQ(s.call_ok("create_note",
                      {{"title", " Who: me? "}, {"body", "Line [[Other]]\r\nno end"}, {"folder", "/Characters//Main\\..\\"},
                       {"tags", json::array({1, "", std::string(65, 't'), " lore ", "dé", std::string(64, 'k')})}},
                      true),
            "Created Characters/Main/Who_ me_.md");
  const std::string text = s.read("Characters/Main/Who_ me_.md");
  // Of the six tags three survive: the number, the empty string and the one of 65 characters are
  // left out, " lore " is trimmed, and 64 characters still fit. The body's \r\n stays as sent and
  // no newline is added at its end, which regex_match proves by having to consume the whole file.
  const std::regex shape(
      "---\nid: mcp([0-9a-f]+)\ntitle: \"Who: me\\?\"\ntype: note\ntags: \\[\"lore\",\"dé\",\"k{64}\"\\]\nstatus: \"\"\nwordTarget: 0\n"
      "created: (\\S+)\nupdated: (\\S+)\ntovalmere: \\|\n  \\{\\}\n---\nLine \\[\\[Other\\]\\]\r\nno end");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
  EXPECT_EQ(m[2], m[3]) << "created equals updated";
  EXPECT_TRUE(std::regex_match(m[2].str(), kStamp)) << m[2];
  EXPECT_GT(m[1].length(), 12);

  // The created note reads back through the tools.
  EXPECT_EQ(s.call_ok("read_note", {{"note", "Who_ me_"}}),
            "Title: Who: me?\nPath: Characters/Main/Who_ me_.md\nType: note\nTags: lore, dé, " + std::string(64, 'k') +
                "\nStatus: -\nUpdated: " + m[3].str() + "\n\nLine [[Other]]\r\nno end");

  // No body, no tags, top level.
  EXPECT_EQ(s.call_ok("create_note", {{"title", "Empty"}, {"tags", "lore"}, {"body", 5}}, true), "Created Empty.md");
  // Tags given as a string and a body given as a number count as absent instead of being refused.
  // The type line directly after the id shows that no title line is written when the file name
  // already holds the title. In this regex dialect [^]* also crosses newlines, where .* would stop
  // at the first.
  EXPECT_TRUE(std::regex_match(s.read("Empty.md"), std::regex("---\nid: mcp[0-9a-f]+\ntype: note\ntags: \\[\\]\n[^]*\n---\n")));
}

// A title the file name cannot hold comes back as given, through every reader of the file.
TEST(CreateNote, ATitleTheFileNameCannotHoldIsWrittenInTheFile) {
  Sandbox s;
  // title is what is sent and typed is what the readers must give back, so outer spaces are gone
  // from it but nothing else is. The last row separates two rules: U+0085 becomes '_' in the file
  // name while U+2028 stays there, yet both are escaped in the title line.
  struct Case {
    std::string title, typed, file, line;  // line: the title line, "" for none
  } cases[] = {
      {"Tides: spring?", "Tides: spring?", "Tides_ spring_.md", "title: \"Tides: spring?\""},
      {"  Plain  ", "Plain", "Plain.md", ""},
      {" Who: me? ", "Who: me?", "Who_ me_.md", "title: \"Who: me?\""},
      {"Quote \"x\" \\ y", "Quote \"x\" \\ y", "Quote _x_ _ y.md", "title: \"Quote \\\"x\\\" \\\\ y\""},
      {"..dots", "..dots", "dots.md", "title: \"..dots\""},
      {"a\tb\u0085c\u2028d", "a\tb\u0085c\u2028d", "a_b_c\u2028d.md", "title: \"a\\tb\\u0085c\\u2028d\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_EQ(s.call_ok("create_note", {{"title", c.title}, {"body", "b"}}, true), "Created " + c.file);
    const std::string text = s.read(c.file);
    // The line after the id line.
    const std::size_t at = text.find('\n', text.find("\nid: ") + 1) + 1;
    // A plain title has no line of its own, so the type line then follows the id line directly.
    EXPECT_EQ(text.substr(at, text.find('\n', at) - at), c.line.empty() ? "type: note" : c.line);
    const std::string& typed = c.typed;
    // The 8 is "Title: " with its seven characters plus the newline; including the newline rules
    // out a longer title that merely starts the same.
    EXPECT_EQ(s.call_ok("read_note", {{"note", c.file}}).substr(0, 8 + typed.size()), "Title: " + typed + "\n");
    EXPECT_NE(s.call_ok("list_notes", json::object()).find("- " + typed + " (" + c.file + ")"), std::string::npos);
  }
}

TEST(CreateNote, RefusalsInOrder) {
  Sandbox s;
  s.write("Characters/Ilsen.md", "old");
  fs::create_directories(s.dir / "outside");
  // The link lies inside the vault but leads to its sibling directory. The folder asked for below,
  // escape/deeper, does not exist yet, so a tool that created folders before resolving them would
  // leave outside/deeper behind.
  fs::create_directory_symlink(s.dir / "outside", s.vault / "escape");
  struct Case {
    json args;
    std::string text;
  };
  // The body row is one byte over 1 MiB (1048576). Reserved folders and existing notes are matched
  // without regard to case: "ILSEN" in "characters" meets Characters/Ilsen.md, and the message
  // gives the path as it is spelled on disk.
  const std::vector<Case> cases = {
      {json::object(), "title is required"},
      {{{"title", 3}}, "title is required"},
      {{{"title", "..."}}, "name is empty after removing unsafe characters"},
      {{{"title", "con.txt"}}, "\"con.txt\" is a reserved filename on Windows"},
      {{{"title", "Big"}, {"body", std::string(1048577, 'b')}}, "body is too large"},
      {{{"title", "X"}, {"folder", "Attachments/inner"}}, "\"attachments\" is a reserved folder"},
      {{{"title", "ILSEN"}, {"folder", "characters"}},
       "A note already exists at Characters/Ilsen.md. Use append_to_note to add to it; create_note never overwrites."},
      {{{"title", "Leak"}, {"folder", "escape/deeper"}}, "Folder resolves outside the vault"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.call_err("create_note", c.args, true), c.text) << c.args.dump().substr(0, 80);
  EXPECT_FALSE(fs::exists(s.dir / "outside" / "deeper")) << "nothing is made outside the vault";
  EXPECT_EQ(s.read("Characters/Ilsen.md"), "old");
  // Exactly 1 MiB is accepted, so the limit is inclusive. The same title was refused above, and
  // success here also shows that the refusal left no Big.md in the way.
  EXPECT_EQ(s.call_ok("create_note", {{"title", "Big"}, {"body", std::string(1048576, 'b')}}, true), "Created Big.md");

  // Second-level attachments is allowed; the walk then does not list the note.
  EXPECT_EQ(s.call_ok("create_note", {{"title", "Pic"}, {"folder", "media/attachments"}}, true), "Created media/attachments/Pic.md");
  // The refusal still comes for a note the walk does not list, but without the advice about
  // append_to_note that the Ilsen row carries.
  EXPECT_EQ(s.call_err("create_note", {{"title", "Pic"}, {"folder", "media/attachments"}}, true),
            "A note already exists at media/attachments/Pic.md");

  // A folder name in the way that is a file.
  s.write("plain", "file");
  EXPECT_EQ(s.call_err("create_note", {{"title", "N"}, {"folder", "plain"}}, true), "Could not create plain/N.md: Not a directory");
}

TEST(CreateNote, FailedWriteLeavesNoFileBehind) {
  Sandbox s;
  // A file-size limit makes the write fail part-way; the partial note must be removed.
  const std::string line =
      request(1, "tools/call", {{"name", "create_note"}, {"arguments", {{"title", "Huge"}, {"body", std::string(4000, 'x')}}}});
  const fs::path input = s.dir / "in.jsonl";
  std::ofstream(input) << line;
  // The limit is set in the shell, so it binds the server and not this test. A process over its
  // file-size limit is normally killed by SIGXFSZ; ignoring the signal, which the started program
  // inherits, turns that into a failed write the tool can report. The 4000-byte body exceeds one
  // block whether the shell counts 512 or 1024 bytes, and the reply is unaffected because it goes
  // to a pipe.
  const std::string shell = "ulimit -f 1; trap '' XFSZ; HOME=" + s.home.string() + " XDG_CONFIG_HOME=" + s.config.string() + " " +
                            TOVALMERE_EXE + " --mcp --allow-write --vault " + s.vault.string() + " <" + input.string() +
                            " 2>/dev/null";
  FILE* p = ::popen(shell.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  // One request gives one reply, so the whole output must parse as a single JSON value; anything
  // extra would make parse throw.
  const json reply = json::parse(out);
  EXPECT_TRUE(reply["result"].value("isError", false)) << out;
  EXPECT_TRUE(reply["result"]["content"][0]["text"].get<std::string>().starts_with("Could not write Huge.md: ")) << out;
  EXPECT_FALSE(fs::exists(s.vault / "Huge.md"));
}

// Gives the first timestamp in the text, or "" when there is none.
std::string stamp_of(const std::string& text) {
  std::smatch m;
  return std::regex_search(text, m, kStamp) ? m[0].str() : "";
}

TEST(AppendToNote, ResultingBytes) {
  struct Case {
    std::string before, text, after;  // "{T}" stands for the new timestamp
  };
  // A note ending in a newline gets one more before the text, any other gets two, and the text is
  // closed with a newline unless it has one. Inside the front matter each unindented "updated:"
  // line is restamped, keeping its \r\n; the indented one and the one in the body stay. An opening
  // fence with trailing spaces or a missing closing fence means no front matter, so nothing is
  // restamped.
  const std::vector<Case> cases = {
      {"---\r\nid: 1\r\nupdated: 2020-01-01\r\n---\r\nBody\r\n", "More", "---\r\nid: 1\r\nupdated: {T}\r\n---\r\nBody\r\n\nMore\n"},
      {"---\nupdated: a\nupdated:b\n updated: c\n---\nupdated: body\n", "x\n", "---\nupdated: {T}\nupdated: {T}\n updated: c\n---\nupdated: body\n\nx\n"},
      {"---\nid: 1\n---\nNo stamp", "tail", "---\nid: 1\n---\nNo stamp\n\ntail\n"},
      {"Plain text\n", "", "Plain text\n\n\n"},
      {"", "x", "\n\nx\n"},
      {"---\nupdated: old\nnever closed\n", "x", "---\nupdated: old\nnever closed\n\nx\n"},
      {"---  \nupdated: old\n---\n", "x", "---  \nupdated: old\n---\n\nx\n"},
      {"---\nupdated: old\n---", "x", "---\nupdated: {T}\n---\n\nx\n"},
  };
  for (const auto& c : cases) {
    Sandbox s;
    s.write("N.md", c.before);
    EXPECT_EQ(s.call_ok("append_to_note", {{"note", "n"}, {"text", c.text}}, true), "Appended to N.md");
    const std::string got = s.read("N.md");
    std::string want = c.after;
    const std::string t = stamp_of(got);
    // Ends because a timestamp never contains "{T}". All places get the first stamp found in the
    // file, so two restamped lines must carry the same time.
    for (std::size_t at; (at = want.find("{T}")) != std::string::npos;) {
      EXPECT_FALSE(t.empty()) << got;
      want.replace(at, 3, t);
    }
    EXPECT_EQ(got, want) << c.before;
    EXPECT_FALSE(fs::exists(s.vault / ".N.md.tv-mcp.tmp"));
  }
}

TEST(AppendToNote, RefusalsLeaveTheNoteUntouched) {
  Sandbox s;
  s.write("N.md", "keep");
  s.write("a/Dup.md", "1");
  s.write("b/Dup.md", "2");
  // The byte 0xFF occurs nowhere in valid UTF-8, so reading this note as text has to fail.
  s.write("Bad.md", "\xff");
  struct Case {
    json args;
    std::string text;
  };
  // The text is checked before the note: an empty object lacks both and is told about the text.
  const std::vector<Case> cases = {
      {json::object(), "text is required"},
      {{{"note", "N"}, {"text", 1}}, "text is required"},
      {{{"note", "N"}, {"text", std::string(1048577, 'x')}}, "text is too large"},
      {{{"text", "x"}}, "note is required"},
      {{{"note", "Zed"}, {"text", "x"}}, "No note found matching \"Zed\". Try search_notes."},
      {{{"note", "dup"}, {"text", "x"}}, "\"dup\" matches several notes; use a full path: a/Dup.md, b/Dup.md"},
      {{{"note", "Bad"}, {"text", "x"}}, "Could not read Bad.md: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.call_err("append_to_note", c.args, true), c.text) << c.args.dump().substr(0, 80);
  EXPECT_EQ(s.read("N.md"), "keep");
  EXPECT_EQ(s.read("Bad.md"), "\xff");
  EXPECT_EQ(s.call_ok("append_to_note", {{"note", "N"}, {"text", std::string(1048576, 'x')}}, true), "Appended to N.md");
  // "keep" is 4 bytes without a final newline, so 2 are put in between, then come the text and its
  // closing newline.
  EXPECT_EQ(s.read("N.md").size(), 4u + 2 + 1048576 + 1);
}

TEST(AppendToNote, PlantedTemporaryLinkIsNotWrittenThrough) {
  Sandbox s;
  s.write("N.md", "note");
  std::ofstream(s.dir / "victim") << "victim";
  // The temporary name follows from the note's name, so something can already be there. Opening it
  // plainly would follow the link and overwrite victim.
  fs::create_symlink(s.dir / "victim", s.vault / ".N.md.tv-mcp.tmp");
  ::chmod((s.vault / "N.md").c_str(), 0640);
  EXPECT_EQ(s.call_ok("append_to_note", {{"note", "N"}, {"text", "x"}}, true), "Appended to N.md");
  EXPECT_EQ(slurp(s.dir / "victim"), "victim");
  EXPECT_EQ(s.read("N.md"), "note\n\nx\n");
  // Renaming the link itself over the note would also leave victim intact, but would turn N.md
  // into a symlink.
  EXPECT_FALSE(fs::is_symlink(s.vault / "N.md"));
  // A replacement file starts with its own mode, so the note's 0640 has to be carried over to it.
  EXPECT_EQ(fs::status(s.vault / "N.md").permissions() & fs::perms::all, fs::perms(0640)) << "permissions kept";
}

}  // namespace
}  // namespace mcp_test
