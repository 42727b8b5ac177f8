// opensslDesDecrypt through EVP with the legacy provider (DES lives there in OpenSSL 3).
#include "openssl_des.h"

#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "support/test_support.h"

namespace mqtttest {

// Deciphers whole blocks with OpenSSL and returns the plain bytes, padding included if the text
// had some. The providers are loaded on the first call and kept for later ones, while the cipher
// and context are freed on each return.
std::string opensslDesDecrypt(const std::string &keyHex, const std::string &cipher)
{
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so it is
    // named too.
    static OSSL_PROVIDER *standard = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || standard == nullptr || cipher.size() % 8 != 0)
        return {};
    const std::string key = testsupport::fromHex(keyHex);
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> des(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr),
                                                                EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!des || !ctx || key.size() != 8)
        return {};
    if (EVP_DecryptInit_ex2(ctx.get(), des.get(), reinterpret_cast<const unsigned char *>(key.data()), nullptr,
                            nullptr) != 1)
        return {};
    // Otherwise the final step would check the last block for padding and fail or shorten the
    // result.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One spare block, as EVP may write up to a block more than its input.
    std::vector<unsigned char> out(cipher.size() + 8);
    int n = 0;
    int tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, reinterpret_cast<const unsigned char *>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return {};
    return std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(n + tail));
}

} // namespace mqtttest
