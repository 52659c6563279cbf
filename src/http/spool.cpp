#include "http/spool.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "http/errors.hpp"

namespace http {

namespace {

// A file without a name in `dir`, open for reading and writing. Where the
// file system cannot make one, a named file is made and its name removed
// at once.
int nameless_file(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = dir + "/answer-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

[[noreturn]] void refuse_for_disk(int err) {
    // A full disk refuses the answer as a full budget does: nothing of it
    // has been sent, and it may be asked for again later.
    if (err == ENOSPC || err == EDQUOT) throw Abort(beast_http::status::service_unavailable);
    throw std::system_error(err, std::generic_category(), "writing an answer to its spool file");
}

}  // namespace

void close_apart(int fd) {
    if (fd < 0) return;
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);  // no thread to be had: closed here rather than never
    }
}

std::string spool_folder(const std::string& setting) {
    return setting.empty() ? std::filesystem::temp_directory_path().string() : setting;
}

void check_spool_folder(const std::string& dir) {
    const int fd = nameless_file(dir);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "no file can be made in " + dir);
    ::close(fd);
}

SpoolFile::~SpoolFile() { close_apart(fd_); }

Spool::Spool(SpoolPlace* place, BudgetShare& share, bool count_only)
    : place_(place), share_(share), count_only_(count_only), disk_(place ? &place->budget : nullptr) {
    if (!share.refusing()) disk_.refuse_nothing();
}

Spool::~Spool() { close_file(); }

void Spool::write(std::string& text) {
    size_ += text.size();
    if (count_only_) {
        // What the file of the answer to GET would take of the disk.
        share_.give_back(text.size());
        if (size_ > kInMemory) disk_.take(size_ - disk_.held());
    } else if (!to_file(text)) {
        memory_ += text;  // stays charged
    }
    text.clear();
}

// Where the text goes to the file (what was in memory first), whose bytes
// go back to the share; false where it stays in memory: a short answer, or
// one that may not be refused and that the file failed.
bool Spool::to_file(const std::string& text) {
    if (memory_only_ || (fd_ < 0 && memory_.size() + text.size() <= kInMemory)) return false;
    if (fd_ < 0) {
        if (!place_) throw std::logic_error("an answer too long for memory, and no folder to spool it to");
        fd_ = nameless_file(place_->dir);
        if (fd_ < 0) {
            if (share_.refusing()) refuse_for_disk(errno);
            memory_only_ = true;
            return false;
        }
        if (!to_disk(memory_)) return false;
        share_.give_back(memory_.size());
        memory_ = std::string();
    }
    if (!to_disk(text)) return false;
    share_.give_back(text.size());
    return true;
}

// Writes at the end of the file, on the loop's thread: the kernel takes the
// text into its page cache and writes it out later, as it would take it into
// a socket's buffer. Where the file fails an answer that may not be refused,
// what it holds comes back into memory and the rest stays there.
bool Spool::to_disk(const std::string& text) {
    disk_.take(text.size());
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            if (share_.refusing()) refuse_for_disk(err);
            back_to_memory();
            return false;
        }
        done += std::size_t(n);
    }
    in_file_ += text.size();
    return true;
}

void Spool::back_to_memory() {
    std::string text(in_file_, '\0');
    share_.take(text.size());
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd_, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "reading back an answer's spool file");
        done += std::size_t(n);
    }
    memory_ = std::move(text) + memory_;
    close_file();
    memory_only_ = true;
}

void Spool::close_file() {
    close_apart(fd_);
    fd_ = -1;
    in_file_ = 0;
    disk_.give_back(disk_.held());
}

void Spool::restart() {
    close_file();
    share_.give_back(memory_.size());
    memory_ = std::string();
    memory_only_ = false;
    size_ = 0;
}

void Spool::finish(std::string& memory, std::shared_ptr<const SpoolFile>& file) {
    if (fd_ >= 0 || count_only_) {
        file = std::make_shared<const SpoolFile>(fd_, size_, std::move(disk_));
        fd_ = -1;
    } else {
        memory = std::move(memory_);
        memory_ = std::string();
    }
}

}  // namespace http
