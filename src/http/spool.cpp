#include "http/spool.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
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

SpoolFile::~SpoolFile() {
    if (fd_ >= 0) ::close(fd_);
}

Spool::Spool(SpoolPlace* place, BudgetShare& share, bool count_only)
    : place_(place), share_(share), count_only_(count_only), disk_(place ? &place->budget : nullptr) {
    if (!share.refusing()) disk_.refuse_nothing();
}

Spool::~Spool() { close_file(); }

void Spool::write(std::string& text) {
    size_ += text.size();
    if (count_only_) {
        share_.give_back(text.size());
    } else if (fd_ < 0 && memory_.size() + text.size() <= kInMemory) {
        memory_ += text;
    } else {
        if (fd_ < 0) {
            if (!place_) throw std::logic_error("an answer too long for memory, and no folder to spool it to");
            fd_ = nameless_file(place_->dir);
            if (fd_ < 0) refuse_for_disk(errno);
            to_disk(memory_);
            share_.give_back(memory_.size());
            memory_ = std::string();
        }
        to_disk(text);
        share_.give_back(text.size());
    }
    text.clear();
}

// Writes at the end of the file, on the loop's thread: the kernel takes the
// text into its page cache and writes it out later, as it would take it into
// a socket's buffer.
void Spool::to_disk(const std::string& text) {
    disk_.take(text.size());
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) refuse_for_disk(n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
}

void Spool::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    disk_.give_back(disk_.held());
}

void Spool::restart() {
    close_file();
    share_.give_back(memory_.size());
    memory_ = std::string();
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
