/* Keeps Wine's machine root store built for the length of a bench run. Wine builds that store anew in
 * every process that opens it, from the host's certificates (a Windows machine keeps it in its
 * registry), unless another process of the session holds the lock of that import. This program has the
 * store built once, then holds the lock until it is ended: meanwhile every process reads the roots from
 * the registry, as on Windows. It prints "ready" when it holds the lock. */
#include <stdio.h>
#include <windows.h>
#include <wincrypt.h>

int main(void) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"ROOT");
  if (!store) return 1;
  CertCloseStore(store, 0);
  /* Wine's name for the lock; made free (count 1), so that a process that takes it finds the store made. */
  HANDLE lock = CreateSemaphoreW(NULL, 1, 1, L"crypt32_root_semaphore");
  if (!lock) return 1;
  puts("ready");
  fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
