#!/usr/bin/env bash
# Sets up and builds Nodulex, then says what was built and where.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"

echo
echo "Built in $top/build/bin:"
for f in nodulexd cfgnodx viewnx NX_View.cgi oui.lst; do
  if [ -e "$top/build/bin/$f" ]; then
    printf '  %-12s %s\n' "$f" "$(stat -c %s "$top/build/bin/$f") bytes"
  fi
done
if [ -e "$top/build/bin/oui.lst" ]; then
  echo "  oui.lst holds $(wc -l < "$top/build/bin/oui.lst") manufacturer prefixes"
fi
