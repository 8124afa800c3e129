export function backendCases() {
  return [];
}
