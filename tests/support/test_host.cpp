// tovalmere-test-host: the asset service and the real command table over HTTP on 127.0.0.1,
// for browser tests. The page gets the same bridge global as in the window; commands go to
// POST /invoke and core events come from /events as server-sent events, both guarded by a
// per-run token. Plain commands run on this process's main thread, one at a time, in the
// order the page sent them. Prints its page address as the first line of standard output.
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>

#include <string.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "app/assets.h"
#include "app/command_table.h"
#include "app/events.h"
#include "app/folder_picker.h"
#include "app/save_dialog.h"
#include "command_queue.h"
#include "event_hub.h"
#include "fixture_files.h"
#include "host_bridge.h"
#include "test_commands.h"
#include "test_host_desktop.h"
#include "test_host_options.h"
#include "vault/launch_file.h"
#include "app/window_mode.h"
#include "sync_app/account_support.h"
#include "sync_app/run.h"
#include "sync_app/status.h"

namespace {

using httplib::Request;
using httplib::Response;

// A stream whose page has gone (a reload) is only noticed when a write fails, and it holds an
// HTTP thread until then: keep-alive comments go out often, which costs nothing on loopback.
constexpr auto kKeepAliveInterval = std::chrono::seconds(2);

int fatal(const std::string& message) {
  std::fprintf(stderr, "tovalmere-test-host: %s\n", message.c_str());
  return 2;
}

void answer_text(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "text/plain; charset=utf-8");
}

// Only the printed address may reach the host: a page under another name that resolves to
// 127.0.0.1 (DNS rebinding) would otherwise read the token out of our pages.
bool host_allowed(const std::string& host, int port) {
  const std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || host == "localhost" + p;
}

struct Host {
  std::string token;
  std::string fixtures;  // canonical folder, or empty
  test_host::CommandQueue queue;
  test_host::EventHub hub;
  httplib::Server server;
  int port = 0;

  // Parses {name, args, page?, seq?}; args is the page's JSON text (an object is taken too).
  void invoke(const Request& req, Response& res) {
    base::json body = base::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
      return answer_text(res, 400, "The request needs a JSON object with a command name.");
    test_host::CommandRequest request;
    request.name = body["name"].get<std::string>();
    const base::json& args = body.value("args", base::json());
    request.args = args.is_string() ? args.get<std::string>() : args.is_null() ? "{}" : base::dump_json(args);
    std::optional<test_host::Sequence> sequence;
    if (body.contains("seq")) {
      if (!body["seq"].is_number_unsigned() || !body.contains("page") || !body["page"].is_string())
        return answer_text(res, 400, "A sequence number needs a page and must be a whole number.");
      sequence = test_host::Sequence{body["page"].get<std::string>(), body["seq"].get<std::uint64_t>()};
    }

    auto reply = std::make_shared<std::promise<app::Reply>>();
    auto replied = reply->get_future();
    request.respond = [reply](app::Reply r) { reply->set_value(std::move(r)); };
    queue.push(std::move(request), std::move(sequence));
    app::Reply r;
    try {
      r = replied.get();
    } catch (const std::future_error&) {
      return answer_text(res, 500, "The command ended without a reply.");
    }
    std::string out = r.ok ? "{\"ok\":true,\"value\":" + r.text + "}"
                           : "{\"ok\":false,\"error\":" + base::dump_json(base::json(r.text)) + "}";
    res.set_header("Cache-Control", "no-store");
    res.set_content(out, "application/json");
  }

  void events(const Request&, Response& res) {
    // Subscribed before the headers go out, so the page's "open" means events will reach it.
    auto stream = hub.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t offset, httplib::DataSink& sink) {
          if (offset == 0) {
            static constexpr std::string_view kHello = "retry: 1000\n: ready\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          auto frame = stream->next_frame(kKeepAliveInterval);
          if (!frame) return false;
          return sink.write(frame->data(), frame->size());
        },
        [this, stream](bool) { hub.unsubscribe(stream); });
  }

  void asset(const Request& req, Response& res) {
    std::string bytes;
    std::string type;
    if (!fixtures.empty()) {
      if (auto file = test_host::read_fixture(fixtures, req.path)) {
        bytes = std::move(file->bytes);
        type = std::move(file->content_type);
      }
    }
    if (type.empty()) {
      auto served = app::serve_asset(req.path);
      if (!served) return answer_text(res, 404, "Not found");
      bytes = std::move(served->bytes);
      type = std::string(served->content_type);
    }
    if (type.starts_with("text/html")) {
      bytes = test_host::inject_bridge_tag(bytes);
      res.set_header("Cache-Control", "no-store");
    }
    res.set_content(bytes, type);
  }

  void route() {
    server.set_pre_routing_handler([this](const Request& req, Response& res) {
      using R = httplib::Server::HandlerResponse;
      // httplib would brotli-compress every text reply at top quality, costing milliseconds per
      // command and seconds per large library; loopback needs no compression. The request is
      // httplib's own non-const object, handed to us as const.
      const_cast<Request&>(req).headers.erase("Accept-Encoding");
      if (!host_allowed(req.get_header_value("Host"), port)) {
        answer_text(res, 403, "Forbidden");
        return R::Handled;
      }
      // Refused before the body is read: nothing of an unauthorised request is decoded or run.
      bool guarded = req.path == "/invoke" || req.path == "/events";
      std::string given = req.path == "/events" ? req.get_param_value("token") : req.get_header_value("X-Tovalmere-Token");
      if (guarded && !test_host::token_matches(token, given)) {
        res.set_header("Connection", "close");
        answer_text(res, 403, "Forbidden");
        return R::Handled;
      }
      return R::Unhandled;
    });
    server.Post("/invoke", [this](const Request& req, Response& res) { invoke(req, res); });
    server.Get("/events", [this](const Request& req, Response& res) { events(req, res); });
    server.Get(std::string(test_host::kBridgeScriptPath), [this](const Request& req, Response& res) {
      // A classic script loads across sites; another site including this one would get the token.
      std::string site = req.get_header_value("Sec-Fetch-Site");
      if (!site.empty() && site != "same-origin") return answer_text(res, 403, "Forbidden");
      res.set_header("Cache-Control", "no-store");
      res.set_content(test_host::bridge_script(token), "text/javascript; charset=utf-8");
    });
    server.Get(R"(/.*)", [this](const Request& req, Response& res) { asset(req, res); });
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Dies with the test that started it; writes to a closed socket fail instead of killing us.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes writes fail (EFBIG) instead of ending the host.
  signal(SIGXFSZ, SIG_IGN);

  auto parsed = test_host::parse_settings(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0));
  if (!parsed) return fatal(parsed.error());
  test_host::set_settings(*parsed);
  const test_host::Settings& settings = test_host::settings();
  if (settings.launch_file) {
    // As the window mode would see it: the launch file is the first argument.
    std::string launch = *settings.launch_file;
    char* program_argv[] = {argv[0], launch.data(), nullptr};
    vault::detect_launch_file(2, program_argv);
  }

  auto host = std::make_unique<Host>();
  if (settings.fixtures) {
    auto root = test_host::fixtures_root(*settings.fixtures);
    if (!root) return fatal(root.error());
    host->fixtures = *root;
  }
  auto token = test_host::make_token();
  if (!token) return fatal(token.error());
  host->token = *token;

  if (settings.test_commands) app::set_test_commands(test_host::test_commands());
  test_host::set_up_desktop(settings);
  test_host::set_main_thread(std::this_thread::get_id());
  app::set_folder_picker([](std::string_view) { return test_host::settings().pick_folder; });
  app::set_save_dialog([](std::string_view, std::string_view name) -> std::optional<std::string> {
    const auto& dir = test_host::settings().save_dir;
    if (!dir) return std::nullopt;
    return (std::filesystem::path(*dir) / name).string();
  });
  app::set_event_sink([hub = &host->hub](std::string_view name, const base::json& payload) { hub->publish(name, payload); });
  // As the window's set-up does; TOVALMERE_TEST_AUTO_SYNC_MS shortens the check interval.
  sync_app::set_sync_status_sink([] { app::emit_event("sync-status", nullptr); });
  // Account commands: the one-shot run as in the window; addresses are recorded, never opened.
  sync_app::set_run_starter([] { app::spawn_background_thread(sync_app::run_sync_once); });
  sync_app::set_opener([](std::string_view uri) -> base::Status {
    test_host::record_opened_address(uri);
    return {};
  });
  std::chrono::milliseconds auto_interval = std::chrono::seconds(15);
  if (const char* ms = std::getenv("TOVALMERE_TEST_AUTO_SYNC_MS"); ms && *ms) auto_interval = std::chrono::milliseconds(std::atol(ms));
  app::spawn_background_thread([auto_interval] { sync_app::auto_sync_loop(auto_interval); });

  // Every open event stream and kept-alive connection holds one HTTP thread.
  host->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Small replies on kept-alive connections would otherwise wait for delayed acknowledgements.
  host->server.set_tcp_nodelay(true);
  host->server.set_keep_alive_max_count(100000);
  // httplib's default sets SO_REUSEPORT, which lets a second process bind the same port and
  // take a share of our connections; a port in use must be an error instead.
  host->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (settings.port == 0) {
    host->port = host->server.bind_to_any_port("127.0.0.1");
  } else {
    host->port = host->server.bind_to_port("127.0.0.1", settings.port) ? settings.port : -1;
  }
  if (host->port <= 0) return fatal("cannot listen on 127.0.0.1 port " + std::to_string(settings.port));
  host->route();

  std::thread http([&host] {
    host->server.listen_after_bind();
    host->queue.close();
  });
  std::printf("http://127.0.0.1:%d/\n", host->port);
  std::fflush(stdout);

  // The main thread: every command request goes through the table here, in order.
  while (auto request = host->queue.pop()) {
    app::invoke_handler_entry(request->name, std::string_view(request->args), std::move(request->respond));
    explicit_bzero(request->args.data(), request->args.size());  // may hold a typed password
  }

  http.join();
  return 0;
}
