#!/bin/sh
# Runs a Windows program under Wine for the end-to-end harness (its BOOKDECODE_RUNNER).
#
# The harness states a program's search path as a Unix PATH. A Windows program searches
# semicolon-separated Windows folders instead, and Wine takes those from WINEPATH, so a PATH
# other than the one the tests started with is turned into that form (/a/b:/c becomes
# Z:\a\b;Z:\c, Z: being Wine's drive for the Unix root), and Wine itself runs with the
# original PATH.
#
# Needs BOOKDECODE_WINE (the wine command) and BOOKDECODE_HOST_PATH (the original PATH).
wine=${BOOKDECODE_WINE:?the wine command}
host_path=${BOOKDECODE_HOST_PATH:?the original PATH}

if [ "${PATH:-}" != "$host_path" ]; then
  given=${PATH:-}
  PATH=$host_path
  WINEPATH=$(printf '%s' "$given" | sed 's|:|;|g; s|^/|Z:/|; s|;/|;Z:/|g; s|/|\\|g')
  export WINEPATH
fi
exec "$wine" "$@"
