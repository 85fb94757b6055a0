// The loopback host: its address and tokens, the origins and hosts it
// answers, its assets, calls and plug-ins, the window model, the set-up
// hook and the end of its run.
#include "loopback_test_support.hpp"

namespace velka::platform {
namespace {

// make() builds the host but leaves its loop unstarted, while tests that use start() go on to run
// it. The port and the address must therefore be valid as soon as the host exists.
TEST_F(LoopbackHostTest, AddressNamesLoopbackPortAndToken) {
  make();
  EXPECT_GT(host_->port(), 0);
  EXPECT_EQ(host_->address(), origin() + "/?token=" + kToken);
}

// Both hosts are built from one config and live at the same time, so a token or port taken from
// the config or from shared state would show up as equal values.
TEST(LoopbackHostTokens, RandomTokenIsSixtyFourHexDigitsAndDiffersPerHost) {
  HostConfig config;
  auto a = make_loopback_host(config);
  auto b = make_loopback_host(config);
  ASSERT_TRUE(a && b);
  // The 7 is the length of "?token=". The rest of the address is taken as the token, so the full
  // match below also proves that nothing follows it.
  auto token_of = [](const LoopbackHost& h) {
    const std::string address = h.address();
    return address.substr(address.find("?token=") + 7);
  };
  const std::string ta = token_of(**a);
  EXPECT_THAT(ta, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(ta, token_of(**b));
  EXPECT_NE((*a)->port(), (*b)->port());
}

// Options that cannot work come back as an error value that names the cause, not as a host that
// fails later. A semicolon, for example, would end the cookie value that carries the token.
TEST(LoopbackHostTokens, RefusesUnusableOptions) {
  HostConfig config;
  for (const char* token : {"has space", "semi;colon", "quote\"", "percent%41"}) {
    auto made = make_loopback_host(config, {.port = 0, .token = token});
    ASSERT_FALSE(made) << token;
    EXPECT_THAT(made.error(), HasSubstr("token"));
  }
  auto first = make_loopback_host(config);
  ASSERT_TRUE(first);
  // The first host must still be alive here, because it is what keeps the port taken and makes the
  // second listen fail.
  auto same_port = make_loopback_host(config, {.port = (*first)->port(), .token = ""});
  ASSERT_FALSE(same_port);
  EXPECT_THAT(same_port.error(), HasSubstr("cannot listen on 127.0.0.1:" + std::to_string((*first)->port())));
}

// A token can come by query, header or cookie. A wrong one in the query or the header is refused
// even when a valid cookie comes with it, and a second query token spoils a right first one. The
// token is checked before the path: /missing.html gives 403 here, but 404 to a caller who is let
// in.
TEST_F(LoopbackHostTest, TokenRules) {
  start();
  const std::string good = std::string("velka_token=") + kToken;
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "/index.html", {}, 403},
      {"wrong cookie", "/index.html", {{"Cookie", "velka_token=test-token-0124"}}, 403},
      {"short cookie", "/index.html", {{"Cookie", "velka_token=test"}}, 403},
      {"cookie of another name", "/index.html", {{"Cookie", std::string("other=") + kToken}}, 403},
      {"cookie among others", "/index.html", {{"Cookie", "a=1; " + good + "; b=2"}}, 200},
      {"wrong query", "/?token=nope", {}, 403},
      {"a second query token", std::string("/?token=") + kToken + "&token=nope", {}, 403},
      {"wrong query beats the cookie", "/index.html?token=nope", {{"Cookie", good}}, 403},
      {"header", "/index.html", {{"X-Velka-Token", kToken}}, 200},
      {"wrong header", "/index.html", {{"X-Velka-Token", "nope"}}, 403},
      {"wrong header beats the cookie", "/index.html", {{"X-Velka-Token", "nope"}, {"Cookie", good}}, 403},
      {"no token on a missing page", "/missing.html", {}, 403},
      {"no token on the event stream", "/events", {}, 403},
  };
  // The sharing header must be missing from the accepted answers as well as the refused ones,
  // since it would let pages of other origins read them.
  for (const Case& c : cases) {
    auto res = get(c.path, c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  // The body and type are those of a valid call, so only the missing token can cause the 403.
  auto call = client().Post("/invoke", {}, R"({"cmd":"ping","window":"main"})", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 403);
}

// The query is the only place this request carries the token. The redirect takes the browser to an
// address without it, and the cookie carries it from then on: HttpOnly keeps it from page scripts,
// and SameSite=Strict keeps it off requests that other sites start.
TEST_F(LoopbackHostTest, QueryTokenSetsTheCookieAndRedirectsToTheIndex) {
  start();
  auto res = get(std::string("/?token=") + kToken, {});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/index.html");
  EXPECT_EQ(res->get_header_value("Set-Cookie"),
            std::string("velka_token=") + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  // The cookie it set opens the page.
  auto page = get("/index.html", {{"Cookie", std::string("velka_token=") + kToken}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(LoopbackHostTest, ForeignOriginsWrongHostsAndOtherSitesAreRefused) {
  start();
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"own origin", {{"Origin", origin()}}, 200},
      {"another port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"localhost", {{"Origin", "http://localhost:" + std::to_string(host_->port())}}, 403},
      {"https", {{"Origin", "https://" + host_header()}}, 403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"rebound name", {{"Host", "attacker.example:" + std::to_string(host_->port())}}, 403},
      {"localhost host", {{"Host", "localhost:" + std::to_string(host_->port())}}, 403},
      {"host without port", {{"Host", "127.0.0.1"}}, 403},
      {"same site", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"cross site", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same origin", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"typed address", {{"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = c.headers;
    // The table is const, so each row's headers are copied before the token is added.
    headers.emplace("X-Velka-Token", kToken);
    auto res = get("/index.html", headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  // A call from another origin is refused before its body is looked at.
  auto call = client().Post("/invoke", {{"X-Velka-Token", kToken}, {"Origin", "http://127.0.0.1:1"}},
                            R"({"cmd":"ping","window":"main"})", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 403);
  // So is a preflight.
  auto preflight = client().Options("/invoke", {{"Origin", "http://127.0.0.1:1"},
                                                {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 403);
  // Without this header on the preflight's answer, a browser does not go on to send the real
  // cross-origin request.
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

// Expected bodies are read from the page files, so the test checks that what the host serves
// decodes to the same bytes. "/" serves the index page itself here, because the token is not in
// the query; with a query token it redirects instead.
TEST_F(LoopbackHostTest, ServesAssetsWithTypeAndPolicy) {
  start();
  const std::string pages = std::string(VELKA_SOURCE_DIR) + "/platform/loopback/tests/pages";
  struct Case {
    std::string path;
    std::string body;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"/index.html", read_file(pages + "/index.html"), "text/html; charset=utf-8"},
      {"/", read_file(pages + "/index.html"), "text/html; charset=utf-8"},
      {"/app.js", read_file(pages + "/app.js"), "text/javascript; charset=utf-8"},
      {"/style.css", read_file(pages + "/style.css"), "text/css; charset=utf-8"},
      {kBridgePath, std::string(bridge_script()), "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    // Two empty bodies would compare equal and prove nothing, so a page that reads as empty fails
    // the test at once.
    ASSERT_FALSE(c.body.empty()) << c.path;
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kContentSecurityPolicy) << c.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << c.path;
  }
  // Paths match exactly: a trailing slash or another letter case names no asset. /invoke answers
  // calls sent by POST, and a GET of it is a missing page.
  for (const char* path : {"/missing.html", "/index.html/", "/INDEX.HTML", "/invoke", "/__velka/other.js"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

// The coding's name is matched without regard to case, and any weight above zero accepts it, so
// "br;q=0.5" gets the stored bytes. A weight of zero is a refusal, so "gzip, br;q=0" gets plain
// text.
TEST_F(LoopbackHostTest, BrowsersThatTakeBrotliGetTheStoredBytes) {
  start();
  const std::string pages = std::string(VELKA_SOURCE_DIR) + "/platform/loopback/tests/pages";
  struct Case {
    const char* accept;
    bool brotli;
  };
  const std::vector<Case> cases = {
      {"gzip, deflate, br, zstd", true}, {"BR", true}, {"br;q=0.5", true}, {"gzip, br;q=0", false},
      {"identity", false}, {"", false},
  };
  const std::string stored = [&] {
    for (const Asset& a : assets_.entries()) {
      if (a.path == "/app.js") return std::string(reinterpret_cast<const char*>(a.brotli.data()), a.brotli.size());
    }
    return std::string();
  }();
  ASSERT_FALSE(stored.empty());
  for (const Case& c : cases) {
    httplib::Client raw = client();
    // With decompression on, the client would decode the body and the comparison with the stored
    // bytes could not be made.
    raw.set_decompress(false);
    httplib::Headers headers = {{"X-Velka-Token", kToken}};
    if (*c.accept) headers.emplace("Accept-Encoding", c.accept);
    auto res = raw.Get("/app.js", headers);
    ASSERT_TRUE(res) << c.accept;
    EXPECT_EQ(res->status, 200) << c.accept;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << c.accept;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kContentSecurityPolicy) << c.accept;
    if (c.brotli) {
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "br") << c.accept;
      EXPECT_EQ(res->body, stored) << c.accept;
      std::string decoded(1 << 16, '\0');
      // The decoder reads size as the room in the buffer, 65,536 bytes, and writes back the
      // decoded length. A page larger than that makes the call fail rather than come back cut
      // short, and resize() then drops the unused zeros before the comparison.
      std::size_t size = decoded.size();
      ASSERT_EQ(BrotliDecoderDecompress(res->body.size(), reinterpret_cast<const std::uint8_t*>(res->body.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(decoded.data())),
                BROTLI_DECODER_RESULT_SUCCESS);
      decoded.resize(size);
      EXPECT_EQ(decoded, read_file(pages + "/app.js")) << c.accept;
    } else {
      EXPECT_FALSE(res->has_header("Content-Encoding")) << c.accept;
      EXPECT_EQ(res->body, read_file(pages + "/app.js")) << c.accept;
    }
  }
  // The bridge script is not in the table and comes as text.
  httplib::Client raw = client();
  raw.set_decompress(false);
  auto bridge = raw.Get(kBridgePath, {{"X-Velka-Token", kToken}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->body, std::string(bridge_script()));
}

// A command's own refusal, as from "fail", is still a well-formed answer: ok is false and value
// holds the reason. Callers must look at ok, not only at whether an answer came.
TEST_F(LoopbackHostTest, CallsAnswerSyncAsyncAndRejected) {
  start();
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}, {"args", nlohmann::json::object()}}),
            nlohmann::json({{"ok", true}, {"value", "pong"}}));
  EXPECT_EQ(call({{"cmd", "later"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", {{"late", true}}}}));
  EXPECT_EQ(call({{"cmd", "fail"}, {"window", "main"}}), nlohmann::json({{"ok", false}, {"value", "bad input"}}));
  EXPECT_EQ(call({{"cmd", "echo"}, {"window", "main"}, {"args", {{"a", {1, 2}}}}}),
            nlohmann::json({{"ok", true}, {"value", {{"a", {1, 2}}}}}));
  // Raw payloads arrive as bytes.
  EXPECT_EQ(call({{"cmd", "echo"}, {"window", "main"}, {"raw", "AAH+/w=="}}),
            nlohmann::json({{"ok", true}, {"value", {0, 1, 254, 255}}}));
  // Padding must not turn into extra bytes: the two signs at the end leave a single byte, 65.
  EXPECT_EQ(call({{"cmd", "echo"}, {"window", "main"}, {"raw", "QQ=="}}),
            nlohmann::json({{"ok", true}, {"value", {65}}}));
  EXPECT_EQ(call({{"cmd", "echo"}, {"window", "main"}, {"raw", ""}}),
            nlohmann::json({{"ok", true}, {"value", nlohmann::json::array()}}));
}

// Grants go by window and by command, not by plug-in: main may not minimize, though other tests
// let it close and maximize windows through the same plug-in. A window the grants do not know, or
// an empty name, gets the ACL refusal, while an unknown command from main is reported as not
// found.
TEST_F(LoopbackHostTest, RefusalsByAclAndUnknownNames) {
  start();
  struct Case {
    const char* cmd;
    const char* window;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"echo", "splashscreen", "Command echo not allowed by ACL"},
      {"plugin:clipboard|read_text", "splashscreen", "Command plugin:clipboard|read_text not allowed by ACL"},
      {"plugin:window|minimize", "main", "Command plugin:window|minimize not allowed by ACL"},
      {"ping", "settings", "Command ping not allowed by ACL"},
      {"ping", "", "Command ping not allowed by ACL"},
      {"nope", "main", "Command nope not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call({{"cmd", c.cmd}, {"window", c.window}}), nlohmann::json({{"ok", false}, {"value", c.text}}))
        << c.cmd << " from " << c.window;
  }
  // The window refused echo above may still ping, so the refusal was for the command and not for
  // the whole window.
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "splashscreen"}}), nlohmann::json({{"ok", true}, {"value", "pong"}}));
}

// Adding a plug-in gives no window the right to call it: install is registered as well as check,
// yet main is refused it, and check is granted to main but not to splashscreen.
TEST_F(LoopbackHostTest, PluginsAddedByTheApplicationAnswerUnderTheGrants) {
  make();
  for (const char* name : {"plugin:updater|check", "plugin:updater|install"}) {
    // The handler runs long after this loop has ended, so it holds its own copy of the name. It
    // answers with that name to show which handler was reached.
    EXPECT_TRUE(host_->add_plugin(name, [name = std::string(name)](Request& r) { r.responder.resolve(name); }));
  }
  // The loop is started by hand because the plug-ins had to be added between making the host and
  // running it.
  runner_ = std::thread([this] { exit_code_ = host_->run(); });
  EXPECT_EQ(call({{"cmd", "plugin:updater|check"}, {"window", "main"}}),
            nlohmann::json({{"ok", true}, {"value", "plugin:updater|check"}}));
  EXPECT_EQ(call({{"cmd", "plugin:updater|install"}, {"window", "main"}}),
            nlohmann::json({{"ok", false}, {"value", "Command plugin:updater|install not allowed by ACL"}}));
  EXPECT_EQ(call({{"cmd", "plugin:updater|check"}, {"window", "splashscreen"}}),
            nlohmann::json({{"ok", false}, {"value", "Command plugin:updater|check not allowed by ACL"}}));
}

// The type is judged apart from the body: valid JSON sent as text/plain still gets 415. Browsers
// let a page of another origin post plain text or form data without a preflight, but not
// application/json. The nested rows, 100,000 levels deep, must be refused without exhausting the
// stack, also when the nesting sits inside args of an otherwise proper call.
TEST_F(LoopbackHostTest, GarbledCallsAnswerBadRequest) {
  start();
  struct Case {
    const char* what;
    std::string body;
    std::string type;
    int status;
  };
  const std::vector<Case> cases = {
      {"plain text type", R"({"cmd":"ping","window":"main"})", "text/plain", 415},
      {"form type", "cmd=ping", "application/x-www-form-urlencoded", 415},
      {"not JSON", "{cmd: ping}", "application/json", 400},
      {"empty", "", "application/json", 400},
      {"truncated", R"({"cmd":"ping","window":"ma)", "application/json", 400},
      {"array", R"(["ping","main"])", "application/json", 400},
      {"no cmd", R"({"window":"main"})", "application/json", 400},
      {"empty cmd", R"({"cmd":"","window":"main"})", "application/json", 400},
      {"cmd a number", R"({"cmd":5,"window":"main"})", "application/json", 400},
      {"no window", R"({"cmd":"ping"})", "application/json", 400},
      {"window a list", R"({"cmd":"ping","window":["main"]})", "application/json", 400},
      {"raw not base64", R"({"cmd":"echo","window":"main","raw":"%%%%"})", "application/json", 400},
      {"raw cut short", R"({"cmd":"echo","window":"main","raw":"AAH"})", "application/json", 400},
      {"raw padding inside", R"({"cmd":"echo","window":"main","raw":"A=AA"})", "application/json", 400},
      {"raw a number", R"({"cmd":"echo","window":"main","raw":12})", "application/json", 400},
      {"broken UTF-8", "{\"cmd\":\"p\xff\",\"window\":\"main\"}", "application/json", 400},
      {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), "application/json", 400},
      {"deeply nested arguments",
       R"({"cmd":"ping","window":"main","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "application/json", 400},
  };
  for (const Case& c : cases) {
    auto res = post_call(c.body, c.type);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(res->body.empty()) << c.what;
    // The explanation stays short whatever came in: the nested row sends 200,000 brackets and gets
    // back fewer than 100 bytes, so the input is not echoed.
    EXPECT_LT(res->body.size(), 100u) << c.what;
  }
  // The type may carry parameters.
  auto res = post_call(R"({"cmd":"ping","window":"main"})", "Application/JSON; charset=utf-8");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true,"value":"pong"})");
}

// Calls whose answers are still pending must not keep a new call from being served. call() blocks
// until its answer comes, so each held call needs a thread of its own.
TEST_F(LoopbackHostTest, LongAsynchronousCallsDoNotStarveOthers) {
  start();
  constexpr std::size_t kHeld = 24;
  std::vector<std::thread> callers;
  // The vector has its full size before any thread starts. Each thread writes only its own element
  // and nothing reallocates, so no lock is needed; the elements are read after the joins.
  std::vector<nlohmann::json> answers(kHeld);
  for (std::size_t i = 0; i < kHeld; ++i) {
    callers.emplace_back([this, i, &answers] { answers[i] = call({{"cmd", "hold"}, {"window", "main"}}); });
  }
  // This is an expectation and not an assertion on purpose: returning here would destroy threads
  // that are still joinable, which ends the process. The release and the joins below must run even
  // when not all calls were held.
  const bool all_held = gate_.wait_for(kHeld);
  EXPECT_TRUE(all_held);
  if (all_held) {
    EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", "pong"}}));
  }
  gate_.release();
  for (auto& t : callers) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, nlohmann::json({{"ok", true}, {"value", "released"}}));
}

// Without a desktop the dialogs are rejected with a reason, while the clipboard and the windows
// are kept as state inside the host. The calls build on each other, so their order matters: a
// write is read back, a toggle is seen by the next query, and a closed window stays closed.
TEST_F(LoopbackHostTest, PluginsOfAHostWithoutDesktop) {
  start();
  auto answer = call({{"cmd", "plugin:dialog|open"}, {"window", "main"}, {"args", {{"directory", true}}}});
  EXPECT_EQ(answer, nlohmann::json({{"ok", false},
                                    {"value",
                                     "plugin:dialog|open: native dialogs need a desktop; this studio runs without one"}}));
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|read_text"}, {"window", "main"}}),
            nlohmann::json({{"ok", true}, {"value", ""}}));
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|write_text"}, {"window", "main"}, {"args", {{"text", "X0 → Y1"}}}}),
            nlohmann::json({{"ok", true}, {"value", nullptr}}));
  // The text holds an arrow outside ASCII, so this also checks that it comes through the write and
  // the read unchanged.
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|read_text"}, {"window", "main"}}),
            nlohmann::json({{"ok", true}, {"value", "X0 → Y1"}}));
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|read_text"}, {"window", "main"}, {"args", {{"selection", "primary"}}}}),
            nlohmann::json({{"ok", false},
                            {"value", "plugin:clipboard|read_text: the primary selection is read in the desktop window only"}}));
  // The call itself is well formed, so the wrong argument is rejected by the plug-in as an
  // ordinary answer and does not become a 400.
  EXPECT_EQ(call({{"cmd", "plugin:clipboard|write_text"}, {"window", "main"}, {"args", {{"text", 5}}}}),
            nlohmann::json({{"ok", false}, {"value", "plugin:clipboard|write_text: text must be a string"}}));

  EXPECT_EQ(call({{"cmd", "plugin:window|is_maximized"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", false}}));
  call({{"cmd", "plugin:window|toggle_maximize"}, {"window", "main"}});
  EXPECT_EQ(call({{"cmd", "plugin:window|is_maximized"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(call({{"cmd", "plugin:window|is_maximized"}, {"window", "main"}, {"args", {{"label", "nowhere"}}}}),
            nlohmann::json({{"ok", false}, {"value", "plugin:window|is_maximized: no window labelled nowhere"}}));

  // Closing another window leaves the application running.
  EXPECT_TRUE(host_->has_window("splashscreen"));
  EXPECT_EQ(call({{"cmd", "plugin:window|close"}, {"window", "main"}, {"args", {{"label", "splashscreen"}}}}),
            nlohmann::json({{"ok", true}, {"value", nullptr}}));
  EXPECT_FALSE(host_->has_window("splashscreen"));
  EXPECT_TRUE(host_->has_window("main"));
  EXPECT_EQ(call({{"cmd", "ping"}, {"window", "main"}}), nlohmann::json({{"ok", true}, {"value", "pong"}}));
}

// The loop is not running here: the window methods work on the model directly. splashscreen exists
// from the start but is hidden, while settings is not known at all; is_window_visible() alone does
// not tell a hidden window from a missing one.
TEST_F(LoopbackHostTest, WindowModelFollowsCalls) {
  make();
  EXPECT_TRUE(host_->has_window("main"));
  EXPECT_TRUE(host_->is_window_visible("main"));
  EXPECT_FALSE(host_->is_window_visible("splashscreen"));
  EXPECT_FALSE(host_->has_window("settings"));
  EXPECT_TRUE(host_->show_window("splashscreen"));
  EXPECT_TRUE(host_->is_window_visible("splashscreen"));
  EXPECT_TRUE(host_->focus_window("splashscreen"));
  EXPECT_TRUE(host_->hide_window("splashscreen"));
  EXPECT_FALSE(host_->is_window_visible("splashscreen"));
  EXPECT_TRUE(host_->close_window("splashscreen"));
  EXPECT_FALSE(host_->has_window("splashscreen"));
  // A closed window behaves like one that was never there: every operation reports false, and
  // showing it does not bring it back.
  for (auto op : {&Host::show_window, &Host::hide_window, &Host::focus_window, &Host::close_window}) {
    EXPECT_FALSE((host_.get()->*op)("splashscreen"));
    EXPECT_FALSE((host_.get()->*op)("settings"));
  }
}

// The port accepts connections from the moment the host is made, so a request can arrive before
// run(). This test checks that it is held back until the hook returns, and that the hook and
// posted functions both run on the thread that called run().
TEST_F(LoopbackHostTest, SetupHookRunsOnceOnTheMainLoopBeforeRequests) {
  make();
  std::atomic<int> hooks{0};
  std::atomic<bool> hook_done{false};
  std::atomic<bool> served_after_hook{false};
  std::thread::id hook_thread, posted_thread;
  host_->set_setup_hook([&] {
    hook_thread = std::this_thread::get_id();
    ++hooks;
    // A request sent before run() waits in the queue until the hook is done.
    std::this_thread::sleep_for(200ms);
    hook_done = true;
  });
  // The handler records whether the hook had finished when the call reached it. The hook's sleep
  // leaves a call that was let through too soon time to be caught with the flag still false.
  host_->set_command_handler([&](Request& r) {
    served_after_hook = hook_done.load();
    r.responder.resolve("pong");
    return true;
  });
  auto early = std::async(std::launch::async, [&] { return call({{"cmd", "ping"}, {"window", "main"}}); });
  // The pause gives the early call time to reach the port before the loop starts. If it arrived
  // later the test would still pass, but would show less.
  std::this_thread::sleep_for(50ms);
  runner_ = std::thread([this] { exit_code_ = host_->run(); });
  EXPECT_EQ(early.get(), nlohmann::json({{"ok", true}, {"value", "pong"}}));
  EXPECT_TRUE(served_after_hook.load());

  std::promise<void> posted;
  // Posting from a third thread tells the loop's thread apart from the poster's. posted_thread
  // needs no lock, because it is written before the promise is set and read after the wait.
  std::thread([&] {
    host_->post_to_main([&] {
      posted_thread = std::this_thread::get_id();
      posted.set_value();
    });
  }).join();
  posted.get_future().wait();
  // Both ids are compared before the join, since a joined thread no longer has an id to compare
  // with.
  EXPECT_EQ(posted_thread, runner_.get_id());
  EXPECT_EQ(hook_thread, runner_.get_id());
  host_->exit(0);
  runner_.join();
  // Counted after the loop has ended, so a second run of the hook during the exit would show too.
  EXPECT_EQ(hooks.load(), 1);
}

// Whatever ends the run, the same sequence must follow: one exit-requested, then one exit, then a
// closed port. Only the exit code and the restart flag differ; a restart ends with code 0 and is
// told apart by the flag alone.
TEST_F(LoopbackHostTest, ClosingMainEndsRun) {
  struct Case {
    const char* what;
    std::function<void(LoopbackHostTest&)> act;
    int code;
    bool restart;
  };
  const std::vector<Case> cases = {
      {"window close call",
       [](LoopbackHostTest& t) {
         EXPECT_EQ(t.call({{"cmd", "plugin:window|close"}, {"window", "main"}}),
                   nlohmann::json({{"ok", true}, {"value", nullptr}}));
       },
       0, false},
      {"close_window", [](LoopbackHostTest& t) { EXPECT_TRUE(t.host_->close_window("main")); }, 0, false},
      {"process exit",
       [](LoopbackHostTest& t) {
         // The caller still gets its answer, although the call ends the run: the host must send it
         // before the connections go.
         EXPECT_EQ(t.call({{"cmd", "plugin:process|exit"}, {"window", "main"}, {"args", {{"code", 3}}}}),
                   nlohmann::json({{"ok", true}, {"value", nullptr}}));
       },
       3, false},
      {"restart",
       [](LoopbackHostTest& t) {
         EXPECT_EQ(t.call({{"cmd", "plugin:process|restart"}, {"window", "main"}}),
                   nlohmann::json({{"ok", true}, {"value", nullptr}}));
       },
       0, true},
      {"exit from a thread", [](LoopbackHostTest& t) { std::thread([&] { t.host_->exit(7); }).join(); }, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The events of the case before would otherwise be counted in this one's exact list.
      std::lock_guard lock(events_mutex_);
      run_events_.clear();
    }
    start();
    c.act(*this);
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(exit_code_.load(), c.code);
    EXPECT_EQ(host_->restart_requested(), c.restart);
    EXPECT_THAT(run_events(), ElementsAre("exit-requested", "exit"));
    // The port is closed with the loop.
    auto res = client().Get("/index.html", {{"X-Velka-Token", kToken}});
    // No answer at all is expected, not an error status. The host object is kept until after this
    // request, because client() needs its port.
    EXPECT_FALSE(res);
    // start() makes a fresh host for the next case, as a host whose run has ended is not used
    // again here.
    host_.reset();
  }
}

TEST_F(LoopbackHostTest, ExitEndsOpenStreamsAndWaitingCalls) {
  start();
  std::promise<void> open;
  auto stream = std::async(std::launch::async, [&] {
    auto c = client();
    // The condition is never met, so reading ends only when the host closes the stream. That makes
    // the exact comparison below show that nothing but the greeting was sent, even at the end.
    return read_stream(c, [&] { open.set_value(); }, [](const std::string&) { return false; });
  });
  open.get_future().wait();
  auto held = std::async(std::launch::async, [&] { return post_call(R"({"cmd":"hold","window":"main"})"); });
  // The call must have reached its handler before exit(); otherwise it might be turned away as a
  // new request and not ended as a waiting one.
  ASSERT_TRUE(gate_.wait_for(1));
  host_->exit(0);
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(stream.get(), ": open\n\n");
  auto res = held.get();
  ASSERT_TRUE(res);
  // The gate is not released before this, so the command has given no answer: the host itself ends
  // the waiting call with 503 instead of dropping the connection.
  EXPECT_EQ(res->status, 503);
}

}  // namespace
}  // namespace velka::platform
