/*
 * Gives the DES tests their reference results, their repeatable input and the list of widths to
 * run. Each OpenSSL wrapper expands the key anew and writes to a fresh buffer, so its data
 * argument stays intact for comparison. The macro has to precede the OpenSSL include, or the
 * low-level DES calls draw deprecation warnings.
 */
#define OPENSSL_SUPPRESS_DEPRECATED

#include "des_support.h"

#include <openssl/des.h>

#include <cstdlib>
#include <cstring>

namespace des_test {

namespace {

// The unchecked setter accepts weak keys and wrong parity, both of which the tests use; the key
// must hold 8 bytes.
DES_key_schedule schedule_of(const Bytes& key) {
    DES_cblock k;
    std::memcpy(k, key.data(), 8);
    DES_key_schedule s;
    DES_set_key_unchecked(&k, &s);
    return s;
}

} // namespace

std::vector<des::Width> widths_to_test() {
    const char* chosen = std::getenv("QUILLOK_DES");
    // The outer spaces let the search match with delimiters: "avx" is not found, "avx2" is.
    const std::string names = " openssl u64 sse2 avx2 avx512 ";
    if (chosen != nullptr && *chosen != '\0' &&
        names.find(" " + std::string(chosen) + " ") == std::string::npos)
        ADD_FAILURE() << "QUILLOK_DES names no DES: " << chosen;
    std::vector<des::Width> out;
    for (des::Width w : {des::Width::U64, des::Width::Sse2, des::Width::Avx2, des::Width::Avx512}) {
        if (!des::available(w)) continue;
        // A known width that the processor lacks leaves the list empty.
        if (chosen != nullptr && *chosen != '\0' && std::string(chosen) != des::name(w) &&
            std::string(chosen) != "openssl")
            continue;
        out.push_back(w);
    }
    return out;
}

std::string width_name(const ::testing::TestParamInfo<des::Width>& p) {
    return des::name(p.param);
}

Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
    Bytes b(n);
    // One draw per byte, low eight bits kept, so a seed and the order of calls fix the data.
    for (unsigned char& c : b)
        c = static_cast<unsigned char>(rng());
    return b;
}

Bytes openssl_ecb(const Bytes& key, const Bytes& data, bool encrypt) {
    DES_key_schedule s = schedule_of(key);
    Bytes out(data.size());
    // Only whole blocks are processed: of 20 bytes, the last 4 stay zero in the output.
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8)
        DES_ecb_encrypt(
            reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(data.data() + i)),
            reinterpret_cast<DES_cblock*>(out.data() + i), &s, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    return out;
}

Bytes openssl_cbc(const Bytes& key, const Bytes& data, const Bytes& iv, bool encrypt) {
    DES_key_schedule s = schedule_of(key);
    DES_cblock v;
    std::memcpy(v, iv.data(), 8);
    Bytes out(data.size());
    DES_cbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &s, &v,
                    encrypt ? DES_ENCRYPT : DES_DECRYPT);
    return out;
}

Bytes openssl_ncbc_encrypt(const Bytes& key, const Bytes& data, Bytes& iv) {
    DES_key_schedule s = schedule_of(key);
    DES_cblock v;
    std::memcpy(v, iv.data(), 8);
    Bytes out(data.size());
    // Unlike DES_cbc_encrypt, this call updates v, which is copied back so that a further call can
    // continue the chain.
    DES_ncbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &s, &v, DES_ENCRYPT);
    std::memcpy(iv.data(), v, 8);
    return out;
}

} // namespace des_test
