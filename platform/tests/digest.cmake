# Keyed digests: SipHash-2-4's published vectors, and the machine-keyed digest, which
# must not load libcrypto (the test checks by the library's soname).
qz_add_test(platform_digest_test SOURCES DigestTest.cpp)
get_property(qz_crypto_soname GLOBAL PROPERTY QZ_CRYPTO_SONAME)
target_compile_definitions(platform_digest_test PRIVATE "QZ_CRYPTO_LIBRARY=\"${qz_crypto_soname}\"")
