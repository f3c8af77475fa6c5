#!/bin/sh
# Makes the certificates of the tests and the demo in <dir> (once: an existing complete <dir> is kept):
#   root-ca.pem / .key          the trusted test root (code signing and HTTPS)
#   codesign.pem / .key         code-signing leaf of the root (extendedKeyUsage codeSigning)
#   expired-codesign.pem / .key code-signing leaf of the root whose validity ended in 2021
#   other-ca.pem / .key         a second CA that nobody trusts
#   other-codesign.pem / .key   code-signing leaf of that CA
#   server.pem / .key           TLS server certificate for 127.0.0.1 and localhost, from the root
#   wronghost.pem / .key        TLS server certificate for another host name only, from the root
# The folder appears complete or not at all, so several tests may ask for it at the same time.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 <dir>" >&2; exit 2; }
dir=$1
[ -f "$dir/complete" ] && exit 0
parent=$(dirname -- "$dir")
mkdir -p -- "$parent"
work=$(mktemp -d "$parent/.testca.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
cd "$work"

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

ca() { # name, subject
    key "$1"
    openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "$2" -out "$1.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=hash"
}

leaf() { # name, issuer, subject, extensions
    key "$1"
    openssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
    printf '%s\n' "$4" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -sha256 -days 1825 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

codesign_ext="basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
authorityKeyIdentifier=keyid"

ca root-ca "/CN=Tovrel Test Root CA/O=Tovrel Tests"
ca other-ca "/CN=Tovrel Untrusted CA/O=Somebody Else"
leaf codesign root-ca "/CN=Tovrel Test Code Signing/O=Tovrel Tests" "$codesign_ext"
leaf other-codesign other-ca "/CN=Untrusted Code Signing/O=Somebody Else" "$codesign_ext"
leaf server root-ca "/CN=127.0.0.1/O=Tovrel Tests" "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost"
leaf wronghost root-ca "/CN=wrong-host.invalid/O=Tovrel Tests" "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:wrong-host.invalid"

# An expired leaf needs fixed dates, which only "openssl ca" sets.
key expired-codesign
openssl req -new -key expired-codesign.key -subj "/CN=Tovrel Expired Code Signing/O=Tovrel Tests" \
    -out expired-codesign.csr
printf '%s\n' "$codesign_ext" > expired-codesign.ext
mkdir ca-db && : > ca-db/index.txt && echo 1000 > ca-db/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
default_md = sha256
policy = anything
copy_extensions = none
[anything]
commonName = supplied
organizationName = optional
CNF
openssl ca -batch -config ca.cnf -cert root-ca.pem -keyfile root-ca.key -in expired-codesign.csr \
    -startdate 20200101000000Z -enddate 20210101000000Z -extfile expired-codesign.ext \
    -out expired-codesign.pem -notext 2>/dev/null

rm -rf -- *.csr *.ext *.srl ca-db ca.cnf
chmod 600 -- *.key
touch complete
chmod 755 "$work"
# rename(2) of a folder onto an existing non-empty one fails: then another run finished first and wins.
mv -T -- "$work" "$dir" 2>/dev/null || true
[ -f "$dir/complete" ]
