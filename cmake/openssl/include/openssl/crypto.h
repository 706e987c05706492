/* What poly1305.c takes from OpenSSL's crypto.h; x86_64cpuid.pl defines it. */
#include <stddef.h>
void OPENSSL_cleanse(void *ptr, size_t len);
