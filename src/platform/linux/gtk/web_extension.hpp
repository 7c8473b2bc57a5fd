#pragma once
// What the program and its web process extension (web_extension.cpp, loaded into WebKit's web
// process) agree on. Long texts cross between them as sealed memory files passed with WebKit's
// user messages, so that neither process converts them into script values piece by piece.
// Free of GTK and WebKit headers: each side includes its own.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace drovanel::platform::gtk {

inline constexpr const char* PAGE_SCHEME = "drovanel";
inline constexpr std::string_view PAGE_ORIGIN = "drovanel://app/";

// The object the extension gives our pages: host.take(token, resolve, reject) fetches a held
// long answer, host.call(text, resolve, reject) sends a long message; each resolves with the
// answer's envelope, as a value or, where only JSON.parse would make it alike, as its text, and
// rejects with nothing when the answer is lost.
inline constexpr const char* HOST_OBJECT = "__drovanelHost";

// From the page: "take" carries the held answer's token (a string), "call" a memory file with
// the message (no parameters). From the program: "answer", a memory file with the envelope,
// or "lost" when there is none.
inline constexpr const char* TAKE_MESSAGE = "drovanel:take";
inline constexpr const char* CALL_MESSAGE = "drovanel:call";
inline constexpr const char* ANSWER_MESSAGE = "drovanel:answer";
inline constexpr const char* LOST_MESSAGE = "drovanel:lost";

// The extension's file name, in a folder of its own (WebKit loads every module in it).
inline constexpr const char* WEB_EXTENSION_FILE = "libdrovanel-web-extension.so";

// A fresh memory file that can be sealed; -1 when none can be made.
inline int new_memory_file() {
  return memfd_create("drovanel-text", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// Seals a written memory file, so that its reader may map it without the writer changing it
// underneath (the reader checks these seals); false when it cannot be sealed, such as while a
// writable mapping of it remains.
inline bool seal_memory_file(int fd) {
  return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

// A memory file holding `text`, sealed; -1 when it cannot be made.
inline int sealed_memory_file(std::string_view text) {
  const int fd = new_memory_file();
  if (fd < 0) return -1;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (!seal_memory_file(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A memory file of the other side mapped whole for reading while this lives, unless it is
// longer than `max` bytes; read in place, a long text is not copied once more.
class MappedFile {
 public:
  MappedFile(int fd, size_t max) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return;
    size_ = static_cast<size_t>(st.st_size);
    too_large_ = size_ > max;
    if (too_large_) return;
    if (size_ > 0) {
      void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (at == MAP_FAILED) return;
      at_ = at;
    }
    mapped_ = true;
  }
  ~MappedFile() {
    if (at_) munmap(at_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool mapped() const { return mapped_; }
  bool too_large() const { return too_large_; }
  std::string_view text() const {
    return at_ ? std::string_view(static_cast<const char*>(at_), size_) : std::string_view();
  }

 private:
  void* at_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  bool too_large_ = false;
};

}  // namespace drovanel::platform::gtk
