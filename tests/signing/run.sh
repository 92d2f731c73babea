#!/usr/bin/env bash
# The release flow with a signature: `ztrx build --stub`, `osslsigncode sign`
# with a throw-away certificate, `osslsigncode verify` with that certificate as
# CA, then `ztrx list`, `ztrx apply` and `ztrx verify` of the signed installer,
# for a stored (method 0) and a compressed package of each method (1, 2). The signed
# installer must list and install byte for byte like the unsigned one, and a
# signed installer whose package bytes were changed afterwards must fail
# verification.
#
#   tests/signing/run.sh ZTRX STUB.exe
#
# Prints the measured sizes; exit status 1 when a check failed.
set -uo pipefail
ZTRX=$(realpath "$1")
STUB=$(realpath "$2")
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "signing: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# u32 FILE OFFSET: the little-endian 32-bit value at OFFSET.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# ---- a throw-away certificate: the release key of this test only
timeout 60 openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Zentorix test release" \
  -keyout key.pem -out cert.pem 2>/dev/null || { echo "signing: openssl req failed"; exit 1; }

# ---- two releases; the last file ends in zero bytes, as binaries often do
mkdir -p old/sub new/sub
printf 'Zentorix 1.0\r\n' >old/readme.txt
head -c 3000 /dev/zero | tr '\0' 'a' >old/app.exe
printf 'config=1\n' >old/sub/app.cfg
printf 'Zentorix 2.0\r\n' >new/readme.txt
{ head -c 1500 /dev/zero | tr '\0' 'a'; printf 'patched'; head -c 1500 /dev/zero | tr '\0' 'a'; } >new/app.exe
printf 'config=2\nlanguage=ru\n' >new/sub/app.cfg
{ printf 'data'; head -c 5 /dev/zero; } >new/sub/zeros.bin

# sign IN OUT
sign() {
  timeout 60 osslsigncode sign -certs cert.pem -key key.pem -n "Zentorix update" -in "$1" -out "$2" >sign.log 2>&1 ||
    { cat sign.log; return 1; }
}
verify_signature() { timeout 60 osslsigncode verify -CAfile cert.pem -in "$1" >verify.log 2>&1; }

for method in 0 1 2; do
  echo "== method $method"
  unsigned=setup-$method.exe signed=signed-$method.exe
  "$ZTRX" build --old old --new new --version 2.0 --method $method --stub "$STUB" -o $unsigned >build.log 2>&1 ||
    { cat build.log; fail "ztrx build --method $method"; continue; }
  sign $unsigned $signed || { fail "osslsigncode sign of the method $method installer"; continue; }
  verify_signature $signed || { cat verify.log; fail "osslsigncode verify of the signed method $method installer"; }

  # The security data directory of the PE32 optional header (the fifth entry).
  optional=$(($(u32 $signed 60) + 24))
  table=$(u32 $signed $((optional + 128)))
  table_size=$(u32 $signed $((optional + 132)))
  offset=$("$ZTRX" list --json $unsigned | sed -n 's/^{"offset": \([0-9]*\),.*/\1/p')
  unsigned_size=$(stat -c %s $unsigned)
  signed_size=$(stat -c %s $signed)
  echo "program image $offset, package $((unsigned_size - offset)), installer $unsigned_size bytes;" \
    "signed $signed_size bytes: padding $((table - unsigned_size)), certificate table $table_size at $table"
  [ $((table + table_size)) = "$signed_size" ] || fail "the certificate table does not end the signed file"
  [ "$(cmp -i "$offset" -n $((unsigned_size - offset)) $unsigned $signed && echo same)" = same ] ||
    fail "signing changed the package bytes"
  if [ $method = 0 ] && [ $((unsigned_size % 8)) = 0 ]; then
    fail "test set-up: the stored installer should need alignment padding before its certificate table"
  fi

  # Listed, applied and verified like the unsigned installer.
  "$ZTRX" list --json $unsigned >list-unsigned.json 2>&1 || fail "ztrx list of the unsigned installer"
  "$ZTRX" list --json $signed >list-signed.json 2>&1 || { cat list-signed.json; fail "ztrx list of the signed installer"; }
  cmp -s list-unsigned.json list-signed.json || fail "ztrx list differs: $(diff list-unsigned.json list-signed.json)"
  for which in unsigned signed; do
    rm -rf target-$which && cp -r old target-$which
    file=setup-$method.exe
    [ $which = signed ] && file=$signed
    "$ZTRX" apply --no "$file" target-$which >apply-$which.log 2>&1 ||
      { cat apply-$which.log; fail "ztrx apply of the $which installer"; }
  done
  diff -r target-unsigned target-signed >/dev/null || fail "the signed installer installs differently"
  for name in readme.txt app.exe sub/app.cfg sub/zeros.bin; do
    cmp -s new/$name target-signed/$name || fail "target-signed/$name is not the new version"
  done
  "$ZTRX" verify --old old --new new $signed >verify-tool.log 2>&1 || { cat verify-tool.log; fail "ztrx verify"; }

  # A package byte changed after signing: the signature no longer holds.
  cp $signed tampered.exe
  at=$((offset + (unsigned_size - offset) / 2))
  byte=$(od -An -tu1 -j $at -N1 $signed | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 0xFF)))" | dd of=tampered.exe bs=1 seek=$at conv=notrunc 2>/dev/null
  cmp -s $signed tampered.exe && fail "test set-up: the tampered copy is unchanged"
  verify_signature tampered.exe && fail "osslsigncode verify accepts a changed package"
done

[ $failed = 0 ] && echo "signed installers: all checks passed"
exit $failed
