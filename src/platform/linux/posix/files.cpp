// Replacing a file whole on Linux: O_TMPFILE, linkat and rename, with an advisory lock that
// marks a temporary name as still in use by a live writer.
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace drovanel::platform {

namespace {

std::string system_text(int err) { return std::error_code(err, std::system_category()).message(); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_temp_name(std::string_view name) {
  return name.size() > TEMP_FILE_PREFIX.size() + TEMP_FILE_SUFFIX.size() &&
         name.starts_with(TEMP_FILE_PREFIX) && name.ends_with(TEMP_FILE_SUFFIX);
}

std::string random_temp_name() {
  static thread_local std::mt19937_64 gen{(std::uint64_t{std::random_device{}()} << 32) ^
                                          std::random_device{}()};
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(gen()));
  return std::string(TEMP_FILE_PREFIX) + hex + std::string(TEMP_FILE_SUFFIX);
}

// Removes the temporary files of ours in `dir` that no live writer holds: a writer keeps an
// exclusive lock on its file from before it is named until it is renamed, and the system
// drops the lock when the writer dies. `keep` (the target) is never removed.
void remove_stale_temp_files(int dir_fd, std::string_view keep) {
  const int scan_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return;
  DIR* d = ::fdopendir(scan_fd);
  if (!d) {
    ::close(scan_fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!is_temp_name(name) || name == keep) continue;
    Fd f(::openat(dir_fd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (f.get() < 0) continue;
    struct stat held {
    }, named{};
    if (::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live writer's
    // The name may have been renamed away (and reused) since it was opened.
    if (::fstatat(dir_fd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlinkat(dir_fd, e->d_name, 0);
  }
  ::closedir(d);
}

int write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Gives the unnamed file `fd` a fresh temporary name in `dir_fd`.
int link_unnamed(int fd, int dir_fd, std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = random_temp_name();
    // AT_EMPTY_PATH needs a capability most users lack; the /proc link does the same.
    if (::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) continue;
    if (::linkat(AT_FDCWD, proc.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Where the folder has no unnamed files: a named temporary file, locked at once.
int create_named(int dir_fd, std::string& name, int& fd_out) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = random_temp_name();
    const int fd =
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX);
      fd_out = fd;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

constexpr mode_t GROUP_AND_OTHERS = S_IRWXG | S_IRWXO;

}  // namespace

Status make_private_dir(const std::string& dir) {
  const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_text(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(system_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(system_text(ENOTDIR));
  // Made by an earlier version with the umask's mode; a folder the system will not change
  // (another owner, a file system without modes) stays usable as it is.
  if (st.st_mode & GROUP_AND_OTHERS)
    (void)::chmod(dir.c_str(), st.st_mode & ~GROUP_AND_OTHERS & 07777);
  return {};
}

void make_private_file(const std::string& path) {
  // O_NONBLOCK: a FIFO in the file's place must not hold the start up.
  Fd f(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat st {};
  if (f.get() < 0 || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mode & GROUP_AND_OTHERS)
    (void)::fchmod(f.get(), st.st_mode & ~GROUP_AND_OTHERS & 07777);
}

void restrict_to_owner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mode & GROUP_AND_OTHERS)
    (void)::chmod(path.c_str(), st.st_mode & ~GROUP_AND_OTHERS & 07777);
}

Status write_file_replacing(const std::string& target, std::string_view text) {
  namespace fs = std::filesystem;
  if (target.find('\0') != std::string::npos) return fail(std::string(PATH_WITH_NUL));
  const fs::path target_path(target);
  std::string dir = target_path.parent_path().string();
  if (dir.empty()) dir = ".";
  const std::string target_name = target_path.filename().string();

  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(system_text(errno));
  remove_stale_temp_files(dir_fd.get(), target_name);

  std::string temp;
  bool named = false;  // `temp` names the file
  int fd = ::openat(dir_fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // File systems without unnamed files answer one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(system_text(errno));
    if (const int err = create_named(dir_fd.get(), temp, fd); err != 0)
      return fail(system_text(err));
    named = true;
  }
  Fd file(fd);
  int err = write_all(file.get(), text);
  // Locked before it has a name, so a sweep never takes it for a crashed writer's.
  if (err == 0 && !named && ::flock(file.get(), LOCK_EX) != 0) err = errno;
  if (err == 0 && !named) {
    err = link_unnamed(file.get(), dir_fd.get(), temp);
    named = err == 0;
  }
  if (err == 0 && ::renameat(dir_fd.get(), temp.c_str(), dir_fd.get(), target_name.c_str()) != 0)
    err = errno;
  if (err != 0 && named) ::unlinkat(dir_fd.get(), temp.c_str(), 0);
  // The lock goes with the descriptor, after the rename; the text was synced before.
  if (err != 0) return fail(system_text(err));
  return {};
}

}  // namespace drovanel::platform
