#pragma once

// The public anonymous API key of the local backend's authentication endpoints. The UI is built
// with it as its `supabaseAnonKey`, and /auth/v1 requests must present it in the "apikey"
// header. It identifies the project, it grants nothing by itself and is no secret: its last
// segment is the SHA-256 of "vorn-devserver-anon", not a signature made with a key.
// Shape: 208 characters, three base64url segments of 36, 127 and 43 characters.
#define VORN_DEVSERVER_ANON_KEY                                                                                        \
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."                                                                              \
  "eyJpc3MiOiJ2b3JuLWRldnNlcnZlciIsInJlZiI6ImxvY2FsLXZvcm4tZGV2Iiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjU2NzA0MDAsImV4cCI6ND" \
  "kyMTM0NDAwMH0."                                                                                                     \
  "yYuNPeAq9yoAm9RmRpvM-WwPOLtGTGFWbNdz2YY_BdE"

namespace vorn::devserver {
inline constexpr const char kAnonKey[] = VORN_DEVSERVER_ANON_KEY;
static_assert(sizeof(kAnonKey) - 1 == 208);
}  // namespace vorn::devserver
