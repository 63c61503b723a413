# The Windows executable's resources: compiled with the MinGW resource compiler and checked
# (icon group, version record, manifest); the Linux desktop entry is validated beside them.
# The host preprocessor serves: the script includes no Windows header.
set -euo pipefail
root="$VB_ROOT"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
x86_64-w64-mingw32-windres --preprocessor=cpp --input-format=rc --output-format=res \
  -I "$root/packaging/windows" -I "$root/icons" \
  "$root/packaging/windows/vorblant-desktop.rc" "$out/vorblant-desktop.res"
python3 "$root/packaging/windows/check_resources.py" "$out/vorblant-desktop.res"
# The same script as an object file that a MinGW link would take.
x86_64-w64-mingw32-windres --preprocessor=cpp -I "$root/packaging/windows" -I "$root/icons" \
  "$root/packaging/windows/vorblant-desktop.rc" -O coff "$out/resources.o"
x86_64-w64-mingw32-objdump -h "$out/resources.o" | grep -q '\.rsrc'
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/packaging/linux/vorblant-desktop.desktop"
fi
echo "windows resources: ok"
