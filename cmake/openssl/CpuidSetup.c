/* The assembly calls this before main (.ctors) to learn the processor's instruction sets, as
   OpenSSL's cpuid.c does without its OPENSSL_ia32cap variable: this program takes no such
   setting from its environment. */
#include <stdint.h>

extern unsigned int OPENSSL_ia32cap_P[4];
uint64_t OPENSSL_ia32_cpuid(unsigned int *capabilities);

void OPENSSL_cpuid_setup(void) {
  const uint64_t found = OPENSSL_ia32_cpuid(OPENSSL_ia32cap_P);
  /* The reserved bit 10 says the check has run. */
  OPENSSL_ia32cap_P[0] = (unsigned int)found | (1u << 10);
  OPENSSL_ia32cap_P[1] = (unsigned int)(found >> 32);
}
