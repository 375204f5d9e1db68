/*
 * Feeds bytes into an OpenSSL SHA-256 context that stays ready between digests: the constructor
 * sets it up or throws, add() updates it, and result() closes one digest and opens the next.
 */
#include "media/content_hash.h"

#include <openssl/evp.h>
#include <stdexcept>

struct ContentHash::Context
{
    Context() : md(EVP_MD_CTX_new())
    {
        if (!md || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available from OpenSSL");
    }
    ~Context() { EVP_MD_CTX_free(md); }
    EVP_MD_CTX* md;
};

ContentHash::ContentHash() : m_context(std::make_unique<Context>())
{}

ContentHash::~ContentHash() = default;

void ContentHash::add(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        EVP_DigestUpdate(m_context->md, bytes.data(), size_t(bytes.size()));
}

QByteArray ContentHash::result()
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, reinterpret_cast<unsigned char*>(digest.data()), &length);
    digest.resize(int(length));
    // A finalised context takes no more updates until it is initialised again, so the next add()
    // depends on this.
    EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr);
    return digest;
}
