/*
 * Brings a vault folder and its encrypted copy on the server into agreement. A pass scans the
 * folder, applies the server's change feed to it, scans again, then uploads the notes that differ
 * from the recorded state and deletes on the server those that have vanished locally. SyncState
 * holds the revision, hash and path last agreed for a note, and comparing both sides with it tells
 * which one changed. The pull has to come before the push, because uploads and deletions name the
 * revisions it recorded. Trouble with a single note is gathered in the report, while a failed
 * Outcome ends the run.
 */
#include "sync/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "base/json.h"
#include "crypto/blob.h"
#include "crypto/random.h"
#include "sync/local_index.h"
#include "sync/note_files.h"
#include "sync/sync_state.h"
#include "sync/time.h"
#include "sync_api/endpoints.h"
#include "vault/note_reader.h"
#include "vault/paths.h"
#include "vault/text.h"

namespace sync_core {
namespace {

namespace fs = std::filesystem;

// A further pass is made only when the server answered an upload or deletion with 409, so a run
// without conflicts ends after the first.
constexpr int kMaxPasses = 4;
constexpr std::uint32_t kPageLimit = 200;
// Stands for "no entry held back". As the largest value it gives way to a real sequence number in
// std::min.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// Joins several lambdas into one visitor for std::visit. An exact parameter type wins over the
// const auto& lambda, which therefore serves as the default case.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

using Outcome = std::expected<void, RunFailure>;

std::unexpected<RunFailure> other(std::string text) {
  return std::unexpected(RunFailure{RunFailureKind::Other, std::move(text)});
}

std::unexpected<RunFailure> from_api(const sync_api::ApiError& error) {
  sync_api::SyncError e = sync_api::http_status_to_sync_error(error);
  RunFailureKind kind = std::visit(overloaded{
                                       [](const sync_api::SyncNotSignedIn&) { return RunFailureKind::NotSignedIn; },
                                       [](const sync_api::SyncStorageFull&) { return RunFailureKind::StorageFull; },
                                       [](const sync_api::SyncNetwork&) { return RunFailureKind::Network; },
                                       [](const auto&) { return RunFailureKind::Other; },
                                   },
                                   e);
  return std::unexpected(RunFailure{kind, sync_api::sync_error_text(e)});
}

// Null when the error carries no HTTP answer, so callers test the pointer before they look at the
// status.
const sync_api::HttpError* http_error(const sync_api::ApiError& e) { return std::get_if<sync_api::HttpError>(&e); }

struct Payload {
  std::uint64_t v = 0;
  std::string note_id;
  std::string path;
  std::string content;
};

// With exceptions off, broken JSON gives a discarded value, which is not an object, so the first
// test covers it too. A missing field rejects the whole payload.
std::optional<Payload> parse_payload(std::span<const std::uint8_t> bytes) {
  base::json j = base::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto v = sync_api::read_u64(j, "v");
  auto id = sync_api::read_string(j, "note_id");
  auto path = sync_api::read_string(j, "path");
  auto content = sync_api::read_string(j, "content");
  if (!v || !id || !path || !content) return std::nullopt;
  return Payload{*v, std::move(*id), std::move(*path), std::move(*content)};
}

// The identifier travels inside the encrypted text as well, which lets fetch_and_apply check on
// the way back that the blob really belongs to this note.
std::string payload_json(const std::string& id, const LocalNote& note) {
  base::ordered_json j = base::ordered_json::object();
  j["v"] = 1;
  j["note_id"] = id;
  j["path"] = note.path;
  j["content"] = note.text;
  return base::dump_json(j);
}

// The data shared by the phases of one run. Most members are references to objects that sync_vault
// or its caller holds, so a Run must not outlive that call.
struct Run {
  const sync_api::SyncClient& client;
  const std::string& vault_id;
  const fs::path& vault;
  const crypto::NoteKeys& keys;
  SyncState& state;
  RunReport& report;
  const CommitGate& gate;
  // Readings from the first scan of a pass, offered to the second one. Where the pull moves or
  // rewrites a file, it drops the entry so that the file is read anew.
  ScanCache cache;
  int pass = 1;

  std::string on_disk;  // the file's text as last loaded or written

  // After a page: the file is rewritten only when the state changed (a page of nothing new
  // costs no flush), and the run still stops when the session is no longer its own.
  Outcome write_state() {
    std::string text = sync_state_json(state);
    if (text == on_disk) return check_owner();
    auto written = write_sync_state_text(text, vault, gate, kSessionChangedText);
    if (!written) return other(written.error());
    // Updated only after a successful write, so that after a failed one the next call still sees a
    // difference and tries again.
    on_disk = std::move(text);
    return {};
  }

  // Hands the gate a rename that does nothing, which asks about ownership without touching the
  // file. With no gate set the check passes.
  Outcome check_owner() {
    if (gate && !gate([] {})) return other(std::string(kSessionChangedText));
    return {};
  }

  // Is the note's file still the one scanned? Re-reads it right before the pull acts on it.
  enum class Recheck { Same, Changed, Gone, Other };
  // The index must hold the id. On Changed the entry gets the new text, hash and stamp, so the
  // caller compares the remote note with what is on disk now and not with what the scan saw.
  Recheck recheck(LocalIndex& index, const std::string& id) {
    LocalNote& note = index.notes.at(id);
    FileReading r = read_note_file((vault / note.path).native());
    if (r.outcome == FileReading::Outcome::Missing) return Recheck::Gone;
    if (r.outcome != FileReading::Outcome::Read) return Recheck::Other;
    // A save that renames a new file into place (as the app's own saves do) leaves the same
    // note under another inode: that is the note's new text, not another file.
    if ((r.stamp.dev != note.stamp.dev || r.stamp.ino != note.stamp.ino) && find_note_id(r.text) != id)
      return Recheck::Other;
    note.stamp = r.stamp;
    if (r.text == note.text) return Recheck::Same;
    note.hash = crypto::content_hash(r.text);
    note.text = std::move(r.text);
    // The cached stamp belongs to the old text; without the entry the second scan reads the file
    // again.
    cache.files.erase(note.path);
    return Recheck::Changed;
  }

  // The local note the pull may act on: refreshed, or dropped (a file that is no longer the
  // one scanned is set aside and never replaced).
  const LocalNote* current_local(LocalIndex& index, const std::string& id) {
    if (!index.notes.contains(id)) return nullptr;
    switch (recheck(index, id)) {
      case Recheck::Same:
      case Recheck::Changed: return &index.notes.at(id);
      case Recheck::Gone: local_index_remove(index, id); return nullptr;
      case Recheck::Other: {
        // Copied first, because removing the note destroys the entry the path lives in.
        std::string path = index.notes.at(id).path;
        local_index_remove(index, id);
        // path_in_use counts a skipped path as taken, which keeps the file there from being chosen
        // as a target.
        index.skipped.insert(vault::lower_case(path));
        return nullptr;
      }
    }
    return nullptr;
  }

  void forget_reading(const std::string& path) { cache.files.erase(path); }

  Outcome move_note_to_trash(LocalIndex& index, const std::string& id) {
    LocalNote note = index.notes.at(id);
    SplitPath split = split_note_path(note.path);
    std::string target = fit_name(".trash/", split.stem, ".md");
    struct stat st {};
    // Tries the plain name, then the endings " (2).md", " (3).md" and so on until lstat finds
    // nothing. lstat does not follow links, so a dangling link also counts as taken.
    for (std::uint64_t n = 2; ::lstat((vault / target).c_str(), &st) == 0; ++n)
      target = fit_name(".trash/", split.stem, " (" + std::to_string(n) + ").md");
    if (auto w = write_note_atomic(vault, target, trashed_note_text(note.text, split.folder_prefix, format_utc_timestamp(now_seconds()))); !w)
      return other(w.error());
    // The original goes only after the trash copy is written: a failure in between leaves two
    // files rather than none.
    if (auto d = delete_note_file(vault, note.path); !d) return other(d.error());
    forget_reading(note.path);
    local_index_remove(index, id);
    return {};
  }

  // The text `text` lands at `final_path` for note `id`, the local file (if any) moved there
  // first so no two files ever hold the identifier.
  Outcome place(LocalIndex& index, const std::string& id, const LocalNote* local, const std::string& final_path,
                const std::string* text) {
    // A null text means the content already agrees and at most a move is needed.
    if (local && local->path != final_path) {
      if (auto m = move_note_file(vault, local->path, final_path); !m) return other(m.error());
      forget_reading(local->path);
      // The pointer leads into the index entry that local_index_insert is about to replace, hence
      // the copy.
      LocalNote moved = *local;
      local_index_insert(index, id, final_path, moved.text, moved.stamp);
    }
    if (text) {
      if (auto w = write_and_index_note(vault, index, id, final_path, *text); !w) return other(w.error());
      forget_reading(final_path);
    }
    return {};
  }

  // Decides by three hashes: remote, local and last agreed. If A was agreed, local A with remote B
  // is overwritten, local B with remote B needs at most a move, and local C with remote B is a
  // conflict. The state entry is written last, so a failure on the way leaves the old revision and
  // the change is fetched again.
  Outcome apply_remote_note(const Payload& p, std::uint64_t rev, const std::string& blob, LocalIndex& index) {
    const std::string& id = p.note_id;
    std::string hash = crypto::content_hash(p.content);
    auto t = state.notes.find(id);
    const LocalNote* local = current_local(index, id);
    std::string final_path;
    if (!local) {
      // Also reached when the file was deleted here but the server has a newer revision: the
      // remote change wins and the note comes back.
      final_path = free_note_path(index, vault, p.path, id);
      TRY_VOID(place(index, id, nullptr, final_path, &p.content));
      ++report.pulled;
    } else if (local->hash == hash) {
      final_path = local->path == p.path ? local->path : free_note_path(index, vault, p.path, id);
      TRY_VOID(place(index, id, local, final_path, nullptr));
    } else if (t != state.notes.end() && t->second.hash == local->hash) {
      // The local text is the one last agreed, so replacing it loses no edit.
      final_path = free_note_path(index, vault, p.path, id);
      TRY_VOID(place(index, id, local, final_path, &p.content));
      ++report.pulled;
    } else {
      // Changed on both sides: the local text goes to a copy under a new identifier.
      SplitPath split = split_note_path(local->path);
      // The copy needs an identifier of its own, since the original one stays with the server's
      // text.
      auto hex = crypto::random_hex(8);
      if (!hex) return other(hex.error());
      std::string copy_id = "sync" + *hex;
      std::string device = state.device_id.substr(0, 4);
      std::string date = format_utc_timestamp(now_seconds()).substr(0, 10);
      std::string name = fit_name(split.folder_prefix, split.stem, " (conflict " + device + " " + date + ").md");
      std::string copy_path = free_note_path(index, vault, name, copy_id);
      // The copy is titled as its note is, marked as a conflict; a title its file name cannot
      // hold goes into its title line, as the page writes one.
      vault::FrontMatterSplit fm = vault::split_front_matter(local->text);
      std::string copy_title = vault::note_title(local->path, fm.front_matter.value_or(std::string_view{})) +
                               " (conflict " + device + " " + date + ")";
      std::string copy_stem = split_note_path(copy_path).stem;
      std::optional<std::string> title_line;
      if (copy_stem != copy_title && vault::stem_fits_title(copy_stem, copy_title)) title_line = copy_title;
      // The copy gets no state entry, so the push of this pass finds it unknown and uploads it as
      // a new note on base 0.
      if (auto w = write_and_index_note(vault, index, copy_id, copy_path, conflict_copy_text(local->text, copy_id, title_line)); !w)
        return other(w.error());
      // Chosen only now, with the copy already in the index, so that its path is taken into
      // account.
      final_path = free_note_path(index, vault, p.path, id);
      if (auto placed = place(index, id, &index.notes.at(id), final_path, &p.content); !placed) {
        // A retry makes its own copy: this one must not stay behind.
        (void)delete_note_file(vault, copy_path);
        local_index_remove(index, copy_id);
        return placed;
      }
      ++report.conflicts;
    }
    // Records the path really used, which may differ from the one in the payload. The push
    // compares against it, so a name adjusted here is not uploaded as a rename.
    state.notes[id] = NoteState{blob, rev, hash, final_path, false};
    return {};
  }

  // A file goes to the trash only if its text is the one last agreed. An edited file stays, and
  // the push then uploads it on top of the deletion.
  void remote_deletion(const sync_api::ChangeWire& e, const std::string& id, LocalIndex& index, Outcome& out) {
    auto t = state.notes.find(id);
    const LocalNote* local = current_local(index, id);
    if (t == state.notes.end()) {
      // A note this state never synced (the state was lost): keep it and upload it on top.
      if (local) state.notes[id] = NoteState{e.blob_id, e.rev, "", local->path, true};
      return;
    }
    if (local && local->hash == t->second.hash) {
      if (auto moved = move_note_to_trash(index, id); !moved) {
        out = moved;
        return;
      }
      ++report.deleted_local;
    }
    // Set even when an edited file was kept: the new revision becomes the base of its upload, and
    // the deleted flag keeps push from taking the entry as up to date.
    t->second.rev = e.rev;
    t->second.deleted = true;
  }

  // Per-note problems are returned as text; run-ending ones through `out`.
  enum class Fetch { Done, Pending, NoteError };
  // Done says only that no text is to be reported; a run-ending failure sits in `out`, which the
  // caller must check after the switch. The checks run before anything is written to the vault.
  Fetch fetch_and_apply(const sync_api::ChangeWire& e, const NoteState* t, std::map<std::string, std::string>& blob_map,
                        LocalIndex& index, std::string& note_error, Outcome& out) {
    auto reply = sync_api::get_blob(client, vault_id, e.blob_id);
    if (!reply) {
      // The feed can name a blob that is already gone because a later entry deletes it, so this is
      // left open until the feed has been read to its end.
      if (const auto* h = http_error(reply.error()); h && h->status == 404) return Fetch::Pending;
      out = from_api(reply.error());
      return Fetch::Done;
    }
    if (!reply->rev) {
      out = other("the server did not report a revision");
      return Fetch::Done;
    }
    std::uint64_t x = *reply->rev;
    // The blob may be newer than its entry, but not older, and it must be newer than the recorded
    // state. With 5 recorded and 6 announced, 6 and 7 are accepted and 5 is refused.
    if (x == 0 || x < e.rev || (t && t->rev >= x)) {
      note_error = "server returned an older revision of a note than it announced (blob " + e.blob_id + ")";
      return Fetch::NoteError;
    }
    auto opened = crypto::open_note_blob(keys.content_key.bytes(), e.blob_id, x, reply->blob);
    if (!opened) {
      note_error = "could not decrypt blob " + e.blob_id + ": " + crypto::crypto_error_text(opened.error());
      return Fetch::NoteError;
    }
    // Other kinds are passed over without an error, so they do not hold the cursor back.
    if (opened->kind != crypto::kBlobKindNote) return Fetch::Done;
    auto payload = parse_payload(opened->payload);
    // The parsed fields are copies of their own, so the decrypted bytes can be cleared before the
    // result is examined.
    crypto::wipe(opened->payload.data(), opened->payload.size());
    if (!payload) {
      note_error = "blob " + e.blob_id + " has an unreadable payload";
      return Fetch::NoteError;
    }
    // The blob id is computed again from the identifier in the payload. Without this match, one
    // blob could overwrite the file of a different note.
    if (payload->v != 1 || crypto::blob_id_for_note(keys.id_key.bytes(), payload->note_id) != e.blob_id) {
      note_error = "blob " + e.blob_id + " does not match the note it claims to hold";
      return Fetch::NoteError;
    }
    // The path was written by another device and will name a file here, so it is checked before
    // any use.
    if (auto unsafe = check_remote_note_path(payload->path)) {
      note_error = *unsafe;
      return Fetch::NoteError;
    }
    // Lets a later page that mentions this blob, for instance to delete it, find the note.
    blob_map[e.blob_id] = payload->note_id;
    out = apply_remote_note(*payload, x, e.blob_id, index);
    return Fetch::Done;
  }

  // Two positions are kept: `since` runs ahead to ask for the next page, while state.cursor stays
  // before the earliest entry that failed, so that a later pull reads it again.
  Outcome pull(LocalIndex& index) {
    // Built at the first page with entries (nothing changes before it): a run with nothing to
    // pull needs none.
    std::map<std::string, std::string> blob_map;
    bool mapped = false;
    auto map_blobs = [&] {
      for (const auto& [id, t] : state.notes) blob_map[t.blob_id] = id;
      // Notes without a state entry are mapped through a computed blob id. This is how a deletion
      // finds the local file after the state was lost.
      for (const auto& [id, note] : index.notes)
        if (!state.notes.contains(id)) blob_map.try_emplace(crypto::blob_id_for_note(keys.id_key.bytes(), id), id);
      mapped = true;
    };
    std::uint64_t since = state.cursor;
    std::uint64_t lowest_failed = kNone;
    std::map<std::string, std::uint64_t> pending;  // blob answered 404 -> its lowest seq
    for (;;) {
      auto page = sync_api::get_changes(client, vault_id, since, kPageLimit);
      if (!page) return from_api(page.error());
      // The whole page is checked first, so a bad id stops the run before any entry of that page
      // has been applied.
      for (const auto& e : page->entries)
        if (!sync_api::valid_identifier(e.blob_id)) return other("the server sent an invalid blob id");
      // Asking again from the same position could bring the same page without end.
      if (page->more && page->next_seq <= since)
        return std::unexpected(
            RunFailure{RunFailureKind::Network, "network error: bad response: the change feed did not advance"});
      if (!page->entries.empty() && !mapped) map_blobs();
      std::map<std::string, sync_api::ChangeWire> newest;
      // A blob changed several times within a page is handled once: of revisions 3 and 4 only 4 is
      // kept.
      for (const auto& e : page->entries) {
        auto [it, fresh] = newest.try_emplace(e.blob_id, e);
        if (!fresh && e.rev > it->second.rev) it->second = e;
      }
      for (const auto& [blob, e] : newest) {
        pending.erase(blob);  // a later entry of the blob settles it
        auto mapped = blob_map.find(blob);
        const std::string* id = mapped == blob_map.end() ? nullptr : &mapped->second;
        auto t = id ? state.notes.find(*id) : state.notes.end();
        const NoteState* ts = t == state.notes.end() ? nullptr : &t->second;
        // Already applied, or an upload of this device coming back through the feed.
        if (ts && ts->rev >= e.rev) continue;
        Outcome out;
        if (e.deleted) {
          // A deletion of a blob that maps to no note here needs no action.
          if (id) remote_deletion(e, std::string(*id), index, out);
        } else {
          std::string note_error;
          switch (fetch_and_apply(e, ts, blob_map, index, note_error, out)) {
            case Fetch::Done: break;
            case Fetch::Pending: {
              auto [it, fresh] = pending.try_emplace(blob, e.seq);
              if (!fresh) it->second = std::min(it->second, e.seq);
              break;
            }
            case Fetch::NoteError:
              report.errors.push_back(std::move(note_error));
              lowest_failed = std::min(lowest_failed, e.seq);
              break;
          }
        }
        // The cursor has not yet moved for this page, so its entries will be read again. Those
        // already applied are then passed over by their revision.
        if (!out) return out;
      }
      since = std::max(since, page->next_seq);
      // The cursor stops just before the earliest entry still open. With the feed read to 120, a
      // failure at 100 and a missing blob at 95, the candidate is 94. It is taken only if it lies
      // beyond the present cursor, which therefore does not move back.
      std::uint64_t held = lowest_failed;
      for (const auto& [blob, seq] : pending) held = std::min(held, seq);
      std::uint64_t candidate = held == kNone ? since : (held == 0 ? 0 : held - 1);
      bool moved = candidate > state.cursor;
      if (moved) state.cursor = candidate;
      // A page without entries that moved nothing changed nothing.
      TRY_VOID(page->entries.empty() && !moved ? check_owner() : write_state());
      if (!page->more) break;
    }
    // Reported only after the last page, because an entry on any later page could still have
    // settled the blob.
    for (const auto& [blob, seq] : pending)
      report.errors.push_back("blob " + blob + " is in the change feed but not on the server");
    return {};
  }

  // The feed entry of an accepted upload or deletion right after the cursor is this change
  // itself: nothing is skipped by moving past it, and the next pull need not read it back.
  void follow_own_change(std::uint64_t seq) {
    // With the cursor at 40, an own change at 41 moves it to 41. One at 43 leaves it at 40, since
    // 41 and 42 have not been read yet.
    if (seq == state.cursor + 1) state.cursor = seq;
  }

  // A count above zero makes sync_vault start another pass, so the user hears of it only when none
  // is left. The message spells out the 4 and must change along with kMaxPasses.
  void conflict(std::uint32_t& conflicts, const std::string& path) {
    ++conflicts;
    if (pass == kMaxPasses) report.errors.push_back(path + ": still in conflict with the server after 4 passes");
  }

  Outcome push(const LocalIndex& index, std::uint32_t& conflicts, bool& storage_full) {
    for (const auto& [id, note] : index.notes) {
      auto t = state.notes.find(id);
      // The path is compared as well, so a note that was only renamed is uploaded too.
      if (t != state.notes.end() && !t->second.deleted && t->second.hash == note.hash && t->second.path == note.path)
        continue;
      std::string blob = crypto::blob_id_for_note(keys.id_key.bytes(), id);
      // The revision this upload replaces, or 0 for a note the state does not know.
      std::uint64_t base = t == state.notes.end() ? 0 : t->second.rev;
      std::string payload = payload_json(id, note);
      auto sealed = crypto::seal_note_blob(
          keys.content_key.bytes(), blob, base, crypto::kBlobKindNote,
          std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      // Clears the plain text right after sealing, on success and failure alike.
      crypto::wipe(payload.data(), payload.size());
      if (!sealed) {
        report.errors.push_back(note.path + ": cannot encrypt: " + crypto::crypto_error_text(sealed.error()));
        continue;
      }
      auto put = sync_api::put_blob(client, vault_id, blob, base, std::move(*sealed));
      if (!put) {
        const auto* h = http_error(put.error());
        // The server holds a revision other than the base. The next pass pulls it, merges or
        // copies, and uploads again.
        if (h && h->status == 409) {
          conflict(conflicts, note.path);
          continue;
        }
        if (h && h->status == 413) {
          if (h->code == "storage_full") {
            // Ends the uploads but returns success, so delete_missing still runs in this pass;
            // sync_vault turns the flag into a failure afterwards.
            storage_full = true;
            return {};
          }
          report.errors.push_back(note.path + ": too large for the sync service");
          continue;
        }
        return from_api(put.error());
      }
      // An accepted upload must come back exactly one above its base: 8 after 7, or 1 for a new
      // note. Later uploads build on this number.
      if (put->rev != base + 1) return other("server broke the revision rule for " + note.path);
      state.notes[id] = NoteState{blob, put->rev, note.hash, note.path, false};
      follow_own_change(put->seq);
      ++report.pushed;
    }
    return {};
  }

  // Takes a live state entry without a file as a deletion by the user. A file that exists but
  // could not be indexed is in `skipped` and keeps its note on the server.
  Outcome delete_missing(const LocalIndex& index, std::uint32_t& conflicts) {
    std::vector<std::string> candidates;
    std::size_t live = 0;
    for (const auto& [id, t] : state.notes) {
      if (t.deleted) continue;
      ++live;
      if (!index.notes.contains(id) && !index.skipped.contains(vault::lower_case(t.path))) candidates.push_back(id);
    }
    // Guards against an unmounted or emptied folder. 20 missing of 39 are refused, 20 of 40 go
    // through, and fewer than 20 are not held up. A refusal leaves the entries live, so the next
    // run asks the same question again.
    if (candidates.size() >= 20 && live < 2 * candidates.size()) {
      report.errors.push_back("refusing to delete " + std::to_string(candidates.size()) + " of " +
                                 std::to_string(live) +
                                 " synced notes at once; the vault folder may be missing or empty");
      return {};
    }
    for (const std::string& id : candidates) {
      NoteState& t = state.notes.at(id);
      auto del = sync_api::delete_blob(client, vault_id, t.blob_id, t.rev);
      if (!del) {
        const auto* h = http_error(del.error());
        if (h && h->status == 409) {
          conflict(conflicts, t.path);
          continue;
        }
        // The blob is already gone, which is what was wanted.
        if (h && h->status == 404) {
          t.deleted = true;
          continue;
        }
        return from_api(del.error());
      }
      // Kept as the base for an upload, should a file with this identifier turn up again.
      t.rev = del->rev;
      t.deleted = true;
      follow_own_change(del->seq);
      ++report.deleted_remote;
    }
    return {};
  }
};

}  // namespace

std::expected<RunReport, RunFailure> sync_vault(const fs::path& vault_folder, const sync_api::SyncClient& client,
                                                const AccountConfig& config, std::span<const std::uint8_t> vault_key,
                                                const CommitGate& gate) {
  crypto::NoteKeys keys = crypto::derive_note_keys(vault_key);
  if (!sync_api::valid_identifier(config.vault_id)) return other("invalid vault id");
  std::string canonical = vault::canonical_or_empty(vault_folder.native());
  if (canonical.empty()) return other("vault folder not found: " + std::string(std::strerror(errno)));
  const fs::path vault = canonical;
  std::string on_disk;
  auto loaded = load_sync_state(vault, &on_disk);
  if (!loaded) return other(loaded.error());
  SyncState state = std::move(*loaded);

  RunReport report;
  // The values follow the order of Run's members: the empty braces are the cache, the 1 is the
  // pass.
  Run run{client, config.vault_id, vault, keys, state, report, gate, {}, 1, std::move(on_disk)};
  Outcome phase;
  for (run.pass = 1; run.pass <= kMaxPasses; ++run.pass) {
    ScanCache first;
    LocalIndex index = scan_local_notes(vault, &first);
    report.notices = index.notices;
    run.cache = std::move(first);
    phase = run.pull(index);
    if (!phase) break;
    // Catches edits made while the pull was running, so the push works on current files. It moves
    // unchanged texts out of `index`, which must not be used for them afterwards.
    LocalIndex after = scan_local_notes(vault, nullptr, &run.cache, &index);
    report.notices = after.notices;
    std::uint32_t conflicts = 0;
    bool storage_full = false;
    phase = run.push(after, conflicts, storage_full);
    if (!phase) break;
    phase = run.delete_missing(after, conflicts);
    if (!phase) break;
    // Checked after the deletions, and it ends the run even if conflicts remain.
    if (storage_full) {
      phase = std::unexpected(RunFailure{RunFailureKind::StorageFull, "cloud storage is full"});
      break;
    }
    if (conflicts == 0) break;
  }
  // Written once at the end, and only when changed.
  auto written = run.write_state();
  // The state was written even if a phase failed, so finished work is not lost. If both failed,
  // the phase's error is the one returned.
  if (!phase) return std::unexpected(std::move(phase).error());
  if (!written) return std::unexpected(std::move(written).error());
  return report;
}

}  // namespace sync_core
