#include "platform/linux/curl/curl_updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/linux/posix/spawn.hpp"

namespace drovanel::platform::curl {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 15'000;
constexpr long MANIFEST_TIMEOUT_MS = 60'000;
constexpr long PACKAGE_TIMEOUT_MS = 30 * 60'000;
// A package transfer slower than this for that long is given up.
constexpr long PACKAGE_LOW_SPEED_BYTES = 1024;
constexpr long PACKAGE_LOW_SPEED_SECONDS = 60;
constexpr long MAX_REDIRECTS = 5;
constexpr const char* FALLBACK_INSTALLER_NAME = "drovanel-installer";

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
  std::string body;
  std::uint64_t max = 0;
  bool too_large = false;
  std::stop_token stop;
};

size_t on_data(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (n > t->max - t->body.size()) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

Status init_curl_once() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return fail(std::string("libcurl: ") + curl_easy_strerror(rc));
  return {};
}

// The last path segment of the package's address when it is a plain file name.
std::string installer_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
  const bool plain =
      !name.empty() && name.size() <= 100 && name[0] != '.' &&
      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
          std::string_view::npos;
  return plain ? std::string(name) : FALLBACK_INSTALLER_NAME;
}

// A fresh folder only this user can enter, and the package written into it as a new file
// (never through a link, never over an existing file), executable by this user alone.
class PrivateFile {
 public:
  ~PrivateFile() {
    if (keep_) return;
    if (dirfd_ >= 0 && !name_.empty()) unlinkat(dirfd_, name_.c_str(), 0);
    if (dirfd_ >= 0) close(dirfd_);
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  Status write(std::span<const char> bytes, const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string templ = base + "/drovanel-update-XXXXXX";
    if (!mkdtemp(templ.data())) return fail(errno_text("cannot create a private folder"));
    dir_ = templ;
    dirfd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd_ < 0) return fail(errno_text("cannot open the private folder"));
    const int fd =
        openat(dirfd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return fail(errno_text("cannot create the installer file"));
    name_ = name;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const auto err = errno_text("cannot write the installer file");
        close(fd);
        return fail(err);
      }
      done += static_cast<size_t>(n);
    }
    // The umask may have taken the owner's execute bit.
    if (fchmod(fd, 0700) != 0) {
      const auto err = errno_text("cannot make the installer executable");
      close(fd);
      return fail(err);
    }
    if (close(fd) != 0) return fail(errno_text("cannot write the installer file"));
    return {};
  }

  std::string path() const { return dir_ + "/" + name_; }
  // The installer runs from here: leave it in place.
  void keep() { keep_ = true; }

 private:
  std::string dir_;
  int dirfd_ = -1;
  std::string name_;
  bool keep_ = false;
};

class CurlUpdater final : public Updater {
 public:
  CurlUpdater(UpdaterSettings settings, MinisignPublicKey key, std::stop_token stop)
      : settings_(std::move(settings)), key_(key), stop_(std::move(stop)) {}

  Result<std::optional<Release>> check() override {
    auto body = TRY(fetch(settings_.endpoint, MANIFEST_MAX_BYTES, MANIFEST_TIMEOUT_MS, false));
    auto release = TRY(read_release_manifest(body));
    return newer_release(std::move(release), settings_.current_version);
  }

  Status download_and_install(const Release& release) override {
    if (!release.package.url.starts_with("https://"))
      return fail("the package address is not an https address");
    auto package =
        TRY(fetch(release.package.url, settings_.package_max_bytes, PACKAGE_TIMEOUT_MS, true));
    // Checked in memory: nothing unverified ever reaches the disk.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()),
                                              package.size());
    TRY(verify_minisign(key_, release.package.signature, bytes));
    if (stop_.stop_requested()) return fail("cancelled");

    PrivateFile file;
    TRY(file.write(package, installer_file_name(release.package.url)));
    auto pid = posix::spawn_detached(file.path(), {});
    if (!pid) return fail("cannot start the installer: " + pid.error());
    file.keep();
    return {};
  }

 private:
  Result<std::string> fetch(const std::string& url, std::uint64_t max, long timeout_ms,
                            bool is_package) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return fail("libcurl: cannot start a transfer");
    Transfer t;
    t.max = max;
    t.stop = stop_;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // HTTPS only, redirects included, with the peer's certificate and host name checked.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!settings_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (is_package) {
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, PACKAGE_LOW_SPEED_BYTES);
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, PACKAGE_LOW_SPEED_SECONDS);
    }
    // Refused before the body when the server announces the size.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, ("Drovanel/" + settings_.current_version).c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    const CURLcode rc = curl_easy_perform(c);
    const std::string what = is_package ? "the update package" : "the update manifest";
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return fail(what + " is larger than " + std::to_string(max) + " bytes");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("cancelled");
    if (rc != CURLE_OK)
      return fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
      return fail("the update server answered HTTP " + std::to_string(status) + " for " + what);
    return std::move(t.body);
  }

  UpdaterSettings settings_;
  MinisignPublicKey key_;
  std::stop_token stop_;
};

class CurlUpdaterFactory final : public UpdaterFactory {
 public:
  explicit CurlUpdaterFactory(UpdaterSettings settings) : settings_(std::move(settings)) {}

  Result<std::unique_ptr<Updater>> make(std::stop_token stop) override {
    if (!settings_.endpoint.starts_with("https://"))
      return fail("the update endpoint is not an https address");
    if (settings_.package_max_bytes == 0) return fail("no package size limit is set");
    auto key = TRY(decode_updater_public_key(settings_.public_key));
    TRY(parse_semver(settings_.current_version));
    TRY(init_curl_once());
    return std::unique_ptr<Updater>(std::make_unique<CurlUpdater>(settings_, key, std::move(stop)));
  }

 private:
  UpdaterSettings settings_;
};

}  // namespace

std::unique_ptr<UpdaterFactory> make_updater_factory(UpdaterSettings settings) {
  return std::make_unique<CurlUpdaterFactory>(std::move(settings));
}

}  // namespace drovanel::platform::curl
