#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <string>

namespace models::password {

// A salted Argon2id hash (19 MiB, 2 passes) in the encoded string form.
// The work runs on `workers`; the caller resumes on its own event loop.
boost::asio::awaitable<std::string> hash(boost::asio::thread_pool& workers, std::string clear);
// The same on the calling thread (a worker's).
std::string hash_here(const std::string& clear);

// Whether `clear` matches the encoded hash, checked in constant time.
boost::asio::awaitable<bool> verify(boost::asio::thread_pool& workers, std::string encoded, std::string clear);

// Compares a clear password stored by an earlier deployment, in time that
// does not depend on where the texts differ.
bool equals_legacy(const std::string& stored, const std::string& given);

}  // namespace models::password
