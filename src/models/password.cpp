/*
 * Hashes and checks passwords with libsodium. The awaitable calls move their texts into a job for
 * the worker pool, while the plain ones work on the calling thread. Both kinds initialise the
 * library before they use it.
 */
#include "models/password.hpp"

#include <sodium.h>

#include <stdexcept>

#include "http/offload.hpp"

namespace asio = boost::asio;

namespace models::password {

namespace {
// The pass count and memory size are written into each encoded hash, so a change here affects new
// hashes only and older ones still verify.
constexpr unsigned long long kPasses = 2;
constexpr std::size_t kMemory = 19u * 1024u * 1024u;

// sodium_init returns 1 when the library is already set up, so only a negative result is a failure
// and repeated calls do no harm.
void ensure_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}
}  // namespace

// A fresh random salt goes into each call, so two hashes of one password differ and must be
// checked with verify, not compared as text.
std::string hash_here(const std::string& clear) {
    ensure_sodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, clear.data(), clear.size(), kPasses, kMemory, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return std::string(out);
}

asio::awaitable<std::string> hash(asio::thread_pool& workers, std::string clear) {
    // The job owns the text, so it does not depend on a string of the caller's staying alive.
    return http::offload<std::string>(workers, [clear = std::move(clear)] { return hash_here(clear); });
}

asio::awaitable<bool> verify(asio::thread_pool& workers, std::string encoded, std::string clear) {
    return http::offload<bool>(workers, [encoded = std::move(encoded), clear = std::move(clear)] {
        ensure_sodium();
        // A malformed encoded hash gives false too, just as a wrong password does.
        return crypto_pwhash_str_verify(encoded.c_str(), clear.data(), clear.size()) == 0;
    });
}

bool equals_legacy(const std::string& stored, const std::string& given) {
    ensure_sodium();
    // Compare fixed-size digests so that neither length nor content leaks.
    unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
    // A null key of length 0 selects the unkeyed hash, so equal texts give equal digests.
    crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), nullptr, 0);
    crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(given.data()), given.size(), nullptr, 0);
    return sodium_memcmp(a, b, sizeof a) == 0;
}

}  // namespace models::password
