#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "core/base/random.h"

namespace vorn {

void secureRandomBytes(std::span<std::uint8_t> out) {
  // The system's preferred generator; one call per 4 GiB, which ULONG cannot exceed.
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 0xFFFFFFFFu));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::abort();  // no safe way on without randomness, as on Linux
    }
    done += n;
  }
}

}  // namespace vorn
