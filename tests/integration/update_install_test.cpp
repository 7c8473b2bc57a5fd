// The updater end to end: a loopback HTTPS server made here (certificates made at test time),
// packages signed here with the signature tool, and the probe program running the real
// commands. A good package is started and the probe exits 0; every bad input is refused
// with its text, nothing is written and the installer never runs.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base64.hpp"
#include "hang_guard.hpp"
#include "model/base64url.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

// Declared so start_server can hand the server this process's own environment unchanged, while run
// builds a child environment through ChildEnv instead.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// exit_code stays -1 when the pipe or the spawn fails, so a caller sees a failure without any
// output.
struct Outcome {
  int exit_code = -1;
  std::string out;
};

// Runs argv (PATH searched) with `env` set on top of ours, collecting standard output (and the
// error stream too with `merge_errors`).
Outcome run(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env = {},
            bool merge_errors = false) {
  // The pointers borrow from argv's strings, which outlive the spawn. The cast is needed because
  // posix_spawnp takes non-const strings, and the trailing null ends the list.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const drovanel::testing::ChildEnv child_env(env);
  int fds[2];
  // Returns the default Outcome (exit -1, no output) when no pipe can be made.
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (merge_errors) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // The child closes its copy of the read end so that only the parent reads the pipe.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), child_env.envp());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write end before reading. If it kept it, read would never reach
  // end-of-file, because a writer would still exist.
  close(fds[1]);
  Outcome o;
  if (rc != 0) {
    close(fds[0]);
    return o;
  }
  char buf[4096];
  // Reads until end-of-file (0) or an error (-1). All output is drained before waitpid, so a child
  // that fills the pipe cannot block forever.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    o.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by a signal is reported shell-style. For example, SIGTERM (15) gives 143.
  o.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return o;
}

// Merges the error stream into the output so a failing tool's complaint appears in the assertion
// message. A failed ASSERT ends only this helper, not its caller.
void must(const std::vector<std::string>& argv) {
  const auto o = run(argv, {}, true);
  ASSERT_EQ(o.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << o.out;
}

// A missing file reads as an empty string, which expect_installed relies on while it polls for the
// marker.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncating means that publishing again under the same name replaces the earlier manifest.
void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// getline drops each newline, and a final newline adds no empty line. join_lines restores a
// newline after every line, so "a\nb\n" round-trips.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
  // socket never listens and is closed, so connections to that port are refused.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A pid or port of 0 means the server was not started. TearDownTestSuite skips pid 0, and
// SetUpTestSuite asserts port > 0.
struct Server {
  pid_t pid = 0;
  int port = 0;
};

// Starts the server script with the configured interpreter (posix_spawn does no PATH search, so
// DROVANEL_PYTHON3 must be a path). The server's first stdout line is taken as its port.
Server start_server(const fs::path& cert, const fs::path& key, const fs::path& root) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> argv = {
      DROVANEL_PYTHON3, DROVANEL_UPDATE_SERVER, "--cert", cert, "--key", key, "--root", root};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  Server s;
  const int rc = posix_spawn(&s.pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  // Reads one byte at a time up to the first newline, so nothing past the port line is consumed.
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // An empty line (the server died or printed nothing) yields port 0, which the suite setup then
  // rejects. A non-numeric line makes stoi throw.
  s.port = line.empty() ? 0 : std::stoi(line);
  return s;
}

// Certificates, keys, the CA file and both servers are built once for the suite and shared. Each
// test gets its own TMPDIR, marker and manifest, all named after the test, so cases cannot see
// each other's files.
class UpdateInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The optional lets the directory be created here and destroyed in TearDownTestSuite, after
    // the servers using it have stopped.
    temp_.emplace("drovanel-update-test");
    ASSERT_TRUE(temp_->made());
    dir_ = temp_->path();
    fs::create_directories(dir_ / "www");
    fs::create_directories(dir_ / "markers");
    fs::create_directories(dir_ / "home");  // the probe's and its installers' home
    // One certificate for 127.0.0.1 and one for another host, both trusted through the CA file.
    for (const auto& [name, san] :
         {std::pair{"good", "IP:127.0.0.1"}, std::pair{"other", "DNS:other.example"}}) {
      must({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", dir_ / ("tls-" + std::string(name) + ".key"), "-out",
            dir_ / ("tls-" + std::string(name) + ".pem"), "-days", "2", "-subj",
            std::string("/CN=") + (std::string(name) == "good" ? "127.0.0.1" : "other.example"),
            "-addext", std::string("subjectAltName=") + san});
    }
    // Both certificates are trusted through one CA file. Failures against the other server
    // therefore come only from the host name mismatch, not from an unknown issuer.
    write_text(dir_ / "ca.pem",
               read_text(dir_ / "tls-good.pem") + read_text(dir_ / "tls-other.pem"));
    // Makes two minisign key pairs without passwords: "ours" is the update key, and "other" signs
    // the foreign and forged signatures.
    for (const char* k : {"ours", "other"})
      must({"minisign", "-G", "-W", "-p", dir_ / (std::string(k) + ".pub"), "-s",
            dir_ / (std::string(k) + ".key")});
    // key_ is the base64 of the whole .pub file, both its comment line and its key line. It is the
    // default KEY argument for the probe.
    const auto pub = read_text(dir_ / "ours.pub");
    key_ = drovanel::testing::base64(
        std::span(reinterpret_cast<const std::uint8_t*>(pub.data()), pub.size()));
    // Both servers serve the same www folder and differ only in their certificate.
    good_ = start_server(dir_ / "tls-good.pem", dir_ / "tls-good.key", dir_ / "www");
    other_host_ = start_server(dir_ / "tls-other.pem", dir_ / "tls-other.key", dir_ / "www");
    ASSERT_GT(good_.port, 0);
    ASSERT_GT(other_host_.port, 0);
  }

  // Each server is sent SIGTERM and reaped before the temporary tree is removed.
  static void TearDownTestSuite() {
    for (auto* s : {&good_, &other_host_}) {
      if (s->pid > 0) {
        kill(s->pid, SIGTERM);
        waitpid(s->pid, nullptr, 0);
      }
    }
    temp_.reset();
  }

  // tmp_ becomes the probe's TMPDIR. The marker is where an installer records its own path ($0).
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    tmp_ = dir_ / ("tmp-" + name_);
    fs::create_directories(tmp_);
    marker_ = dir_ / "markers" / name_;
  }

  static std::string base() { return "https://127.0.0.1:" + std::to_string(good_.port); }

  // An installer that records where it ran from; signed with `key`. Returns the .minisig text.
  std::string make_package(const std::string& file, const std::string& key = "ours",
                           bool legacy = false, size_t padding = 0) {
    // The script writes its $0 into the marker. The padding comment grows the file: 8192 'x'
    // characters put it well past a 4096-byte cap.
    write_text(dir_ / "www" / file, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker_.string() +
                                        "'\n#" + std::string(padding, 'x') + "\n");
    // -t sets the trusted comment, and -l makes a legacy signature instead of the prehashed
    // default.
    std::vector<std::string> argv = {"minisign", "-S",
                                     "-s",       dir_ / (key + ".key"),
                                     "-m",       dir_ / "www" / file,
                                     "-x",       dir_ / "www" / (file + ".minisig"),
                                     "-t",       "timestamp:1 file:" + file};
    if (legacy) argv.push_back("-l");
    must(argv);
    return read_text(dir_ / "www" / (file + ".minisig"));
  }

  // Publishes a manifest under this test's name; returns its address.
  std::string publish(const std::string& version, const std::string& url,
                      const std::string& signature,
                      std::optional<std::string> notes = std::nullopt) {
    // ordered_json keeps keys in insertion order. When notes is unset it is left out entirely, and
    // check then reports "notes":"".
    nlohmann::ordered_json m;
    m["version"] = version;
    if (notes) m["notes"] = *notes;
    // Entries for two platforms; only linux-x86_64 points at the package made here.
    m["platforms"]["windows-x86_64"] = {{"url", "https://example.invalid/setup.exe"},
                                        {"signature", "x"}};
    m["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", signature}};
    return publish_text(m.dump());
  }

  // Every call in one test writes the same file, so looping cases replace the previous manifest.
  std::string publish_text(const std::string& text) {
    write_text(dir_ / "www" / (name_ + ".json"), text);
    return base() + "/" + name_ + ".json";
  }

  // max is the probe's PACKAGE_MAX byte cap, and an empty key means key_. NO_PROXY is set in both
  // spellings so proxy settings inherited from the environment are not used for 127.0.0.1.
  Outcome probe(const std::string& command, const std::string& endpoint,
                const std::string& max = "1048576", const std::string& key = "") {
    return run({DROVANEL_UPDATE_PROBE, command, endpoint, key.empty() ? key_ : key,
                (dir_ / "ca.pem").string(), max},
               {{"TMPDIR", tmp_.string()},
                {"HOME", (dir_ / "home").string()},
                {"NO_PROXY", "127.0.0.1"},
                {"no_proxy", "127.0.0.1"}});
  }

  // The command failed with exactly `prefix` followed by a message containing `detail`, and
  // nothing was written or started.
  void expect_refused(const Outcome& o, const std::string& prefix, const std::string& detail = "") {
    // The probe exits 3 after any answer. Its output is "fail " followed by a JSON string, which
    // substr(5) isolates for parsing.
    ASSERT_EQ(o.exit_code, 3) << o.out;
    ASSERT_TRUE(o.out.starts_with("fail ")) << o.out;
    const auto text = nlohmann::json::parse(o.out.substr(5)).get<std::string>();
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    // With the default empty detail, find returns 0, so only the prefix is checked.
    EXPECT_NE(text.find(detail), std::string::npos) << text;
    EXPECT_TRUE(fs::is_empty(tmp_)) << "something was written";
    // Gives an installer that was wrongly started time to write the marker before its absence is
    // asserted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(marker_)) << "the installer ran";
  }

  // The installer runs detached, so the marker is polled every 25 ms until HANG_GUARD expires. The
  // recorded path must sit one folder below tmp_: for example, tmp_/X/good.run has grandparent
  // tmp_.
  void expect_installed(const Outcome& o) {
    ASSERT_EQ(o.exit_code, 0) << o.out;
    EXPECT_EQ(o.out, "") << "a successful install answers nothing";
    // The installer runs on its own: wait until it has written where it ran from.
    const auto deadline = std::chrono::steady_clock::now() + drovanel::testing::HANG_GUARD;
    while (read_text(marker_).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const fs::path ran = read_text(marker_);
    ASSERT_FALSE(ran.empty()) << "the installer did not run";
    EXPECT_EQ(ran.parent_path().parent_path(), tmp_);
    struct stat st {};
    ASSERT_EQ(stat(ran.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "private folder";
    // lstat does not follow a symlink, so a link in place of the installer fails S_ISREG.
    ASSERT_EQ(lstat(ran.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "installer file";
  }

  // The static members live for the whole suite. name_, tmp_ and marker_ are reset by SetUp for
  // every test.
  static inline std::optional<drovanel::testing::TempDir> temp_;
  static inline fs::path dir_;
  static inline std::string key_;
  static inline Server good_, other_host_;
  std::string name_;
  fs::path tmp_, marker_;
};

// The failure prefixes for the check stage and the install stage. expect_refused matches them with
// starts_with.
constexpr const char* CHECK_FAILED = "检查更新失败: ";
constexpr const char* INSTALL_FAILED = "下载安装失败: ";

TEST_F(UpdateInstall, AGoodPrehashedPackageIsStartedAndTheProgramExitsZero) {
  const auto sig = make_package("good.run");
  expect_installed(probe("install", publish("1.2.0", base() + "/good.run", sig, "新版本")));
}

// The redirect stays on the same HTTPS server, so following it is allowed.
TEST_F(UpdateInstall, AGoodLegacySignatureBehindAnHttpsRedirectIsStarted) {
  const auto sig = make_package("legacy.run", "ours", true);
  expect_installed(
      probe("install", publish("1.1.1", base() + "/redirect?to=" + base() + "/legacy.run", sig)));
}

// The probe exits 3 even after a successful check. The second publish omits notes to show they are
// reported as an empty string.
TEST_F(UpdateInstall, CheckDescribesANewerReleaseAndWritesNothing) {
  const auto sig = make_package("check.run");
  auto o = probe("check", publish("1.2.0", base() + "/check.run", sig, "修复若干问题"));
  EXPECT_EQ(o.exit_code, 3);
  EXPECT_EQ(o.out, "ok {\"version\":\"1.2.0\",\"notes\":\"修复若干问题\"}\n");
  o = probe("check", publish("1.2.0", base() + "/check.run", sig));
  EXPECT_EQ(o.out, "ok {\"version\":\"1.2.0\",\"notes\":\"\"}\n");
  EXPECT_TRUE(fs::is_empty(tmp_));
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(UpdateInstall, AnEqualOrLowerVersionIsNoUpdate) {
  const auto sig = make_package("same.run");
  // 1.1.0-rc.1 is a pre-release and sorts below 1.1.0. Each version must give "ok null" for check
  // and a refusal for install.
  for (const char* v : {"1.1.0", "1.0.9", "1.1.0-rc.1"}) {
    SCOPED_TRACE(v);
    const auto endpoint = publish(v, base() + "/same.run", sig);
    const auto o = probe("check", endpoint);
    EXPECT_EQ(o.out, "ok null\n");
    expect_refused(probe("install", endpoint), "没有可用更新");
  }
}

// Every server fault is reported with the check prefix, even by install, since install fails at
// the manifest stage.
TEST_F(UpdateInstall, ServerFailuresAreCheckFailures) {
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  struct Case {
    std::string endpoint;
    std::string detail;
  };
  const Case cases[] = {
      {closed, "Failed to connect to 127.0.0.1"},
      {base() + "/status/500", "HTTP 500"},
      {base() + "/missing.json", "HTTP 404"},
      {publish_text("<html><body>Welcome</body></html>"), "not an update manifest"},
      {base() + "/redirect?to=http://127.0.0.1:" + std::to_string(good_.port) + "/x.json", "http"},
      {"https://127.0.0.1:" + std::to_string(other_host_.port) + "/missing.json", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    expect_refused(probe("check", c.endpoint), CHECK_FAILED, c.detail);
    expect_refused(probe("install", c.endpoint), CHECK_FAILED, c.detail);
  }
}

TEST_F(UpdateInstall, AManifestOverOneMebibyteIsRefused) {
  const auto sig = make_package("big.run");
  nlohmann::ordered_json m;
  m["version"] = "1.2.0";
  // The notes alone are 1048576 bytes, so the whole manifest exceeds the limit. The probe's max
  // argument stays at the same 1048576.
  m["notes"] = std::string(1024 * 1024, 'n');
  m["platforms"]["linux-x86_64"] = {{"url", base() + "/big.run"}, {"signature", sig}};
  expect_refused(probe("check", publish_text(m.dump())), CHECK_FAILED, "larger than 1048576 bytes");
}

// The package is over 8192 bytes against a cap of 4096 passed to the probe.
TEST_F(UpdateInstall, APackageOverTheCapIsRefused) {
  const auto sig = make_package("huge.run", "ours", false, 8192);
  expect_refused(probe("install", publish("1.2.0", base() + "/huge.run", sig), "4096"),
                 INSTALL_FAILED, "larger than 4096 bytes");
}

TEST_F(UpdateInstall, BadSignaturesAreRefused) {
  const auto sig = make_package("signed.run");
  // The same installer signed by another key; and that signature claiming our key's id.
  const auto other_sig = make_package("other.run", "other");
  // A minisign signature line decodes to a 2-byte algorithm, an 8-byte key id, then the signature.
  // The public key line starts the same way.
  auto forged_lines = lines_of(other_sig);
  const auto ours_line = *drovanel::decode_base64(lines_of(read_text(dir_ / "ours.pub"))[1]);
  auto forged_bytes = *drovanel::decode_base64(forged_lines[1]);
  // Overwrites the key id in bytes 2 to 9 with ours, so the key id check passes and the signature
  // check must reject it.
  std::copy_n(ours_line.begin() + 2, 8, forged_bytes.begin() + 2);
  forged_lines[1] = drovanel::testing::base64(forged_bytes);
  auto comment_lines = lines_of(sig);
  comment_lines[2] += " trusted:yes";
  // The package is changed after signing, so its signature no longer matches.
  write_text(dir_ / "www" / "tampered.run",
             read_text(dir_ / "www" / "signed.run") + "echo tampered\n");
  struct Case {
    std::string name;
    std::string url;
    std::string signature;
    std::string detail;
  };
  const Case cases[] = {
      {"wrong key id", base() + "/other.run", other_sig, "not with the update key"},
      {"tampered package", base() + "/tampered.run", sig, "signature does not verify"},
      {"signature of another key", base() + "/other.run", join_lines(forged_lines),
       "signature does not verify"},
      {"broken trusted comment", base() + "/signed.run", join_lines(comment_lines),
       "trusted comment does not verify"},
      {"redirect to plain http",
       base() + "/redirect?to=http://127.0.0.1:" + std::to_string(good_.port) + "/signed.run", sig,
       "http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(probe("install", publish("1.2.0", c.url, c.signature)), INSTALL_FAILED,
                   c.detail);
  }
}

// A KEY argument that is not a usable public key makes both commands fail with the initialisation
// prefix, mentioning the public key.
TEST_F(UpdateInstall, AnUnusableKeyIsAnInitialisationFailure) {
  const auto sig = make_package("key.run");
  const auto endpoint = publish("1.2.0", base() + "/key.run", sig);
  for (const char* cmd : {"check", "install"})
    expect_refused(probe(cmd, endpoint, "1048576", "bm90IGEga2V5"),
                   "升级组件初始化失败: ", "public key");
}

}  // namespace
