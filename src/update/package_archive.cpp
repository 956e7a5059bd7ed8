/*
 * Unpacks a gzip-compressed tar stream straight into an open folder, without holding the archive
 * in memory. The main loop reads one 512-byte header at a time, checks it, turns its path into
 * components and then makes a folder or copies the file's data from the same stream. Because
 * everything is read in sequence, each file must consume exactly its data and padding, or the next
 * header would be read from the wrong place. Files are written before the last gzip checksum is
 * known, so after a failure the caller has to discard the folder.
 */
#include "update/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"

namespace varnisk::update {
namespace {

using state::UpdateFailure;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kChunk = 64 * 1024;

Unexpected<UpdateError> bad_archive(const std::string& why) {
  return update_fail(UpdateFailure::Server, "paket arşivi geçersiz: " + why);
}

struct InflateEnd {
  void operator()(z_stream* z) const {
    // Frees zlib's own buffers, which deleting the struct alone would leak.
    inflateEnd(z);
    delete z;
  }
};

// The decompressed bytes of a gzip file (several members allowed), read on demand.
class GzipStream {
 public:
  GzipStream(int fd, std::uint64_t limit) : fd_(fd), limit_(limit), z_(new z_stream{}) {
    // 15 is the largest window, and adding 16 makes zlib accept only the gzip wrapper. When this
    // fails `z_` becomes null, which is why read() and finish() test `ok_` first.
    ok_ = inflateInit2(z_.get(), 15 + 16) == Z_OK;
    if (!ok_) z_.reset();
  }
  // Exactly `size` bytes into `out`; false at the end of the data, on corrupt data or past the limit.
  UpdateStatusResult read(unsigned char* out, std::size_t size) {
    if (!ok_) return bad_archive("gzip açılamadı");
    // Tested before inflating, so a refused request writes nothing. Headers and padding count
    // towards the limit as well as file contents.
    if (produced_ + size > limit_) return bad_archive("açılmış boyut sınırı aşıldı");
    z_->next_out = out;
    z_->avail_out = static_cast<uInt>(size);
    while (z_->avail_out > 0) {
      // Input left over from an earlier call is used up before the file is read again.
      if (z_->avail_in == 0) {
        const ssize_t n = ::read(fd_, input_.data(), input_.size());
        if (n < 0) return disk_error("paket okunamadı");
        if (n == 0) return bad_archive("arşiv erken bitti");
        z_->next_in = input_.data();
        z_->avail_in = static_cast<uInt>(n);
      }
      if (auto stepped = step(); !stepped) return stepped;
    }
    produced_ += size;
    return {};
  }

  // Reads what follows the archive's end marker (its padding) to the end of the file, so
  // the checksum in each gzip trailer is checked too: a flipped byte anywhere fails.
  UpdateStatusResult finish() {
    if (!ok_) return bad_archive("gzip açılamadı");
    for (;;) {
      if (z_->avail_in == 0) {
        const ssize_t n = ::read(fd_, input_.data(), input_.size());
        if (n < 0) return disk_error("paket okunamadı");
        // The file may end only directly after a complete gzip member; anywhere else it was cut
        // short.
        if (n == 0 && member_ended_) return {};
        if (n == 0) return bad_archive("arşiv erken bitti");
        z_->next_in = input_.data();
        z_->avail_in = static_cast<uInt>(n);
      }
      std::array<unsigned char, kBlock> sink{};
      z_->next_out = sink.data();
      z_->avail_out = static_cast<uInt>(sink.size());
      if (auto stepped = step(); !stepped) return stepped;
      // The discarded bytes still count, so endless padding after the archive hits the limit too.
      produced_ += sink.size() - z_->avail_out;
      if (produced_ > limit_) return bad_archive("açılmış boyut sınırı aşıldı");
    }
  }

 private:
  int fd_;
  std::uint64_t limit_;
  std::uint64_t produced_ = 0;
  std::unique_ptr<z_stream, InflateEnd> z_;
  // `next_in` points into this array between calls, so the object must not be moved once reading
  // has begun.
  std::array<unsigned char, kChunk> input_{};
  bool ok_ = false;
  bool member_ended_ = false;

  UpdateStatusResult step() {
    const int rc = inflate(z_.get(), Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      member_ended_ = true;
      // Readies zlib for another member while keeping the unread input, which may already hold its
      // start. Without the reset, inflate would report the same end again and make no progress.
      if (inflateReset(z_.get()) != Z_OK) return bad_archive("gzip");
    } else if (rc == Z_OK) {
      // Output or input has moved on inside a member, so an end of file now would be premature.
      member_ended_ = false;
    } else if (rc != Z_BUF_ERROR) {
      return bad_archive("gzip verisi bozuk");
    }
    return {};
  }
};

std::string_view field(const std::array<unsigned char, kBlock>& block, std::size_t offset, std::size_t size) {
  const char* begin = reinterpret_cast<const char*>(block.data()) + offset;
  // A field that fills its whole width, such as a 100-character name, has no terminating zero, so
  // the search stops at `size`. The view is valid only until the block is overwritten.
  return std::string_view(begin, strnlen(begin, size));
}

std::optional<std::uint64_t> octal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  // Eleven octal digits reach at most 8589934591, so the sum below cannot overflow. "0000017"
  // gives 1 * 8 + 7 = 15.
  if (text.empty() || text.size() > 11) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool checksum_matches(const std::array<unsigned char, kBlock>& block) {
  const auto stored = octal(field(block, 148, 8));
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The checksum's own eight bytes count as spaces, 8 * 32 = 256 in total, since the sum was made
  // before it was stored.
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return sum == *stored;
}

bool all_zero(const std::array<unsigned char, kBlock>& block) {
  for (unsigned char b : block)
    if (b != 0) return false;
  return true;
}

// The member's path below the shared top folder, as checked components.
UpdateResult<std::vector<std::string>> member_path(std::string_view prefix, std::string_view name,
                                                   std::optional<std::string>& top, const ArchiveLimits& limits) {
  std::string full = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
  if (full.empty() || full.front() == '/') return bad_archive("mutlak yol");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "app/./bin//hub" becomes app, bin, hub. At the last component `end` is the text's size, so
  // `start` passes it and the loop stops.
  while (start <= full.size()) {
    const auto end = std::min(full.find('/', start), full.size());
    std::string part = full.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Refused anywhere in the path, even where the result would stay inside the folder.
    if (part == ".." || part.find('\0') != std::string::npos) return bad_archive("yol dışarı çıkıyor");
    parts.push_back(std::move(part));
  }
  // The depth includes the top folder, which is dropped only afterwards.
  if (parts.empty() || parts.size() > limits.max_depth) return bad_archive("yol derinliği");
  // The first member fixes the top name and later members must share it. For the top folder's own
  // entry the returned list is empty.
  if (!top) top = parts.front();
  if (parts.front() != *top) return bad_archive("birden çok üst klasör");
  parts.erase(parts.begin());
  return parts;
}

// The folder of the member's parent, made as needed; never through a symlink.
UpdateResult<core::UniqueFd> open_parent(int root_fd, const std::vector<std::string>& parts) {
  // A duplicate, so that walking down and closing folders leaves the caller's descriptor open.
  core::UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir) return disk_error("klasör açılamadı");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // An existing folder is fine: archives may list a file before its folder, or several files in
    // one folder.
    if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return disk_error("klasör kurulamadı");
    core::UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return bad_archive("bir yol bileşeni klasör değil: " + parts[i]);
    dir = std::move(next);
  }
  return dir;
}

UpdateStatusResult make_folder(int root_fd, const std::vector<std::string>& parts) {
  if (parts.empty()) return {};  // the top folder itself
  auto parent = open_parent(root_fd, parts);
  if (!parent) return Unexpected<UpdateError>{parent.error()};
  if (::mkdirat(parent->get(), parts.back().c_str(), 0755) != 0) {
    if (errno != EEXIST) return disk_error("klasör kurulamadı");
    // The name exists, perhaps made earlier for a file inside it. Only a real folder is accepted;
    // a symlink to one is not.
    struct stat st {};
    if (::fstatat(parent->get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return bad_archive("klasör bir dosyanın yerinde: " + parts.back());
  }
  return {};
}

UpdateStatusResult write_file(GzipStream& in, int root_fd, const std::vector<std::string>& parts, std::uint64_t size,
                              std::uint64_t mode) {
  if (parts.empty()) return bad_archive("üst klasör bir dosya");
  auto parent = open_parent(root_fd, parts);
  if (!parent) return Unexpected<UpdateError>{parent.error()};
  // Only the execute bits of the archive's mode matter: 0700 becomes 0755, 0600 becomes 0644, and
  // set-user-ID bits are dropped.
  const mode_t file_mode = (mode & 0111) ? 0755 : 0644;
  core::UniqueFd out(::openat(parent->get(), parts.back().c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
  // O_EXCL makes a repeated path fail here instead of overwriting the earlier file.
  if (!out) return errno == EEXIST ? bad_archive("aynı dosya iki kez: " + parts.back()) : disk_error("dosya kurulamadı");
  std::vector<unsigned char> buffer(kChunk);
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (auto got = in.read(buffer.data(), n); !got) return got;
    // write() may take only part of the buffer, so the rest is offered again.
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return disk_error("dosya yazılamadı");
      done += static_cast<std::size_t>(w);
    }
    left -= n;
  }
  if (::fchmod(out.get(), file_mode) != 0) return disk_error("dosya izinleri");  // the umask would narrow them
  // The data must reach the disk before the tree is renamed into place. release() gives up
  // ownership, so close() is called once and its error is seen.
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return disk_error("dosya kapatılamadı");
  // The padding up to the next block.
  const std::size_t padding = static_cast<std::size_t>((kBlock - size % kBlock) % kBlock);
  std::array<unsigned char, kBlock> skip{};
  return in.read(skip.data(), padding);
}

}  // namespace

UpdateStatusResult unpack_package(int archive_fd, int into_fd, const ArchiveLimits& limits) {
  GzipStream in(archive_fd, limits.max_unpacked_bytes);
  std::optional<std::string> top;
  std::array<unsigned char, kBlock> block{};
  bool any_file = false;
  for (std::uint32_t members = 0;; ++members) {
    if (members > limits.max_members) return bad_archive("çok fazla girdi");
    if (auto got = in.read(block.data(), block.size()); !got) return got;
    // One zero block is enough to stop; finish() consumes the rest.
    if (all_zero(block)) break;  // the end marker; what follows is padding
    if (!checksum_matches(block)) return bad_archive("başlık sağlama toplamı");
    const auto magic = field(block, 257, 6);
    // The first form is POSIX ustar, whose zero byte field() cuts off; the one with a space is
    // written by GNU tar.
    if (magic != "ustar" && magic != "ustar ") return bad_archive("ustar değil");
    const auto size = octal(field(block, 124, 12));
    const auto mode = octal(field(block, 100, 8));
    if (!size || !mode) return bad_archive("başlık alanı");
    auto parts = member_path(field(block, 345, 155), field(block, 0, 100), top, limits);
    if (!parts) return Unexpected<UpdateError>{parts.error()};
    const char type = static_cast<char>(block[156]);
    if (type == '5') {
      if (auto made = make_folder(into_fd, *parts); !made) return made;
    } else if (type == '0' || type == '\0') {
      if (auto written = write_file(in, into_fd, *parts, *size, *mode); !written) return written;
      any_file = true;
    } else {
      return bad_archive(std::string("desteklenmeyen girdi türü '") + (type >= ' ' && type < 127 ? type : '?') + "'");
    }
  }
  if (!any_file) return bad_archive("boş");
  // Last of all, since reading the members can stop short of the final gzip trailer.
  return in.finish();
}

}  // namespace varnisk::update
