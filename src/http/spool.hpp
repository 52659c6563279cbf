#pragma once
// Answers written whole before they are sent: a list's text is written as
// its rows are read, at the database's pace, and sent afterwards at the
// client's. A short text stays in memory; a longer one waits in a file on
// local disk, so that what a slow client has not yet taken is held neither
// by the database nor in memory.
#include <cstdint>
#include <memory>
#include <string>

#include "http/body_memory.hpp"

namespace http {

// Where long answers wait for their clients: a folder on local disk, and the
// bytes that their files may take there together.
struct SpoolPlace {
    SpoolPlace(std::string folder, std::size_t limit) : dir(std::move(folder)), budget(limit) {}
    std::string dir;
    MemoryBudget budget;  // of the disk, not of memory
};

// The folder that the setting names, or the system's temporary folder where
// it names none.
std::string spool_folder(const std::string& setting);

// Throws, saying why, where `dir` cannot hold an answer's file (missing, no
// folder, read-only, not writable): checked at the start, so that such a
// folder stops the service rather than fail every long answer.
void check_spool_folder(const std::string& dir);

// The text of a finished answer in a file, or only its length (the answer
// to HEAD). The file has no name, so nothing of it outlives its answer, nor
// a crash; what it took of the disk budget goes back when it is destroyed.
// Files are closed on a thread of their own: closing one may wait for the
// disk, and no event loop waits for it.
class SpoolFile {
public:
    SpoolFile(int fd, std::uint64_t size, BudgetShare disk) : fd_(fd), size_(size), disk_(std::move(disk)) {}
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    int fd() const { return fd_; }  // -1 where the text was only counted
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
    BudgetShare disk_;
};

// An answer's text as it is written. The text handed to it was charged to
// the answer's share of the memory budget: what stays in memory (at most
// kInMemory bytes) stays charged, what goes to the file is given back once
// written. Disk past the place's budget, or a full disk, refuses the answer
// with 503 (nothing of it has been sent), unless the share refuses nothing
// (the answer of a committed write): that one takes the disk past the
// budget, and where the file cannot take it, the text stays in memory,
// counted past the memory budget. An answer to HEAD takes of the disk
// budget what its file would, and is refused as it would be.
class Spool {
public:
    // Text up to this length stays in memory and leaves as any other body.
    static constexpr std::size_t kInMemory = 64 * 1024;

    // `count_only`: the text is counted and dropped (the answer to HEAD).
    Spool(SpoolPlace* place, BudgetShare& share, bool count_only);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends `text` and leaves it empty.
    void write(std::string& text);
    // Forgets everything written so far (a read begun again).
    void restart();
    std::uint64_t size() const { return size_; }
    // Whether the text goes to a file (and no longer stays in memory).
    bool on_disk() const { return fd_ >= 0; }
    // The text: in memory (`file` then stays empty), or the file to send it from.
    void finish(std::string& memory, std::shared_ptr<const SpoolFile>& file);

private:
    bool to_file(const std::string& text);
    // False where the file failed and the text is to stay in memory.
    bool to_disk(const std::string& text);
    void back_to_memory();
    void close_file();

    SpoolPlace* place_;
    BudgetShare& share_;
    bool count_only_;
    std::string memory_;
    BudgetShare disk_;  // what the file takes of the disk budget
    int fd_ = -1;
    std::uint64_t in_file_ = 0;  // bytes written to the file
    bool memory_only_ = false;   // the file failed an answer that may not be refused
    std::uint64_t size_ = 0;
};

// Closes a descriptor on a thread of its own: closing a file may wait for the disk.
void close_apart(int fd);

}  // namespace http
