#!/usr/bin/env bash
# Makes the built-in relying-party channel credential of the manager and the local stand-in service:
# resources/channel/{channel_sig,channel_userpw,channel_p12_data,channel_p12_pw}.txt and channel_cert.pem.
#
# Run once, by hand: every run makes new keys and passwords, so the committed files are the defaults.
# Usage: scripts/make-channel-credential.sh [output-dir]
#
# The forms are fixed by the configuration record: channel_sig is 344 base64 characters (one 2048-bit RSA
# signature), the two passwords are 8 digits, and the PKCS #12 container is exactly 6628 base64 characters.
# The container's size comes from the subject fields, extensions and friendly names below; they were tuned
# for that length. The shrouded key's size moves with the random key by a byte or two, which now and then
# crosses an AES block, so the script makes a new end-entity key until the length comes out right.
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=${1:-resources/channel}
readonly channel_code=EXTERNAL_RP
readonly channel_user=externalRP
readonly p12_base64_length=6628
readonly sig_base64_length=344
readonly validity_days=7305  # 20 years; the dates stay UTCTime (before 2050), which keeps the size fixed
readonly friendly_name="EXTERNAL_RP Channel"
readonly ca_friendly_name="Halden Local Service Channel CA"

umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# n random decimal digits from openssl's generator (bytes of 250 and above are dropped to keep it uniform).
random_digits() {
    local want=$1 digits=""
    while [ ${#digits} -lt "$want" ]; do
        for byte in $(openssl rand 32 | od -An -tu1); do
            if [ "$byte" -lt 250 ] && [ ${#digits} -lt "$want" ]; then
                digits+=$((byte % 10))
            fi
        done
    done
    printf '%s' "$digits"
}

# A positive serial number of $1 bytes whose first byte is never zero, so its DER length never changes.
random_serial() {
    printf '0x4%s' "$(openssl rand -hex "$1" | cut -c2-)"
}

cat >"$work/ca.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
string_mask = utf8only
utf8 = yes
x509_extensions = ca_ext
[dn]
C = VN
L = Ha Noi
O = Halden Local Service
OU = Relying Party Channels
CN = Halden Local Service Channel CA
[ca_ext]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
EOF

cat >"$work/channel.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
string_mask = utf8only
utf8 = yes
[dn]
C = VN
L = Ha Noi
O = Halden Local Service
OU = Relying Party Channels
CN = ${channel_user} Channel
UID = ${channel_code}
[channel_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://127.0.0.1:8080/pellin/v1/ca/channel-ca.crl
authorityInfoAccess = caIssuers;URI:http://127.0.0.1:8080/pellin/v1/ca/channel-ca.crt
EOF

# The channel CA: its key is thrown away with the work folder; only its certificate travels in the container.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$work/ca.key" 2>/dev/null
openssl req -x509 -new -key "$work/ca.key" -sha256 -days "$validity_days" -set_serial "$(random_serial 20)" \
    -config "$work/ca.cnf" -out "$work/ca.pem"

CHANNEL_P12_PW=$(random_digits 8)
export CHANNEL_P12_PW
p12_base64=""
for attempt in $(seq 1 20); do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/channel.key" 2>/dev/null
    openssl req -new -key "$work/channel.key" -config "$work/channel.cnf" -out "$work/channel.csr"
    openssl x509 -req -in "$work/channel.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -sha256 \
        -set_serial "$(random_serial 16)" -days "$validity_days" \
        -extfile "$work/channel.cnf" -extensions channel_ext -out "$work/channel.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$work/channel.key" -in "$work/channel.pem" -certfile "$work/ca.pem" \
        -name "$friendly_name" -caname "$ca_friendly_name" \
        -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256 -iter 2048 \
        -passout env:CHANNEL_P12_PW -out "$work/channel.p12"
    p12_base64=$(openssl base64 -A -in "$work/channel.p12")
    if [ ${#p12_base64} -eq "$p12_base64_length" ]; then
        break
    fi
    echo "attempt $attempt: container is ${#p12_base64} base64 characters, making a new key" >&2
    p12_base64=""
done
if [ -z "$p12_base64" ]; then
    echo "could not make a container of $p12_base64_length base64 characters; retune the fields" >&2
    exit 1
fi

# The channel signature is an opaque value that the service compares with the one it has registered for
# the channel; it is signed by a one-off key, which is not kept.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/service.key" 2>/dev/null
printf '%s:%s' "$channel_code" "$channel_user" >"$work/sig-data"
channel_sig=$(openssl dgst -sha256 -sign "$work/service.key" "$work/sig-data" | openssl base64 -A)
if [ ${#channel_sig} -ne "$sig_base64_length" ]; then
    echo "channel signature is ${#channel_sig} base64 characters, expected $sig_base64_length" >&2
    exit 1
fi

channel_userpw=$(random_digits 8)

# The container must open with its password and hold the key of the certificate we publish.
openssl pkcs12 -in "$work/channel.p12" -passin env:CHANNEL_P12_PW -nocerts -nodes -out "$work/check.key" 2>/dev/null
if [ "$(openssl pkey -in "$work/check.key" -pubout)" != "$(openssl x509 -in "$work/channel.pem" -noout -pubkey)" ]; then
    echo "the container's key does not match the channel certificate" >&2
    exit 1
fi

umask 022
mkdir -p "$out_dir"
printf '%s' "$channel_sig" >"$out_dir/channel_sig.txt"
printf '%s' "$channel_userpw" >"$out_dir/channel_userpw.txt"
printf '%s' "$p12_base64" >"$out_dir/channel_p12_data.txt"
printf '%s' "$CHANNEL_P12_PW" >"$out_dir/channel_p12_pw.txt"
cat "$work/channel.pem" >"$out_dir/channel_cert.pem"
echo "wrote the channel credential to $out_dir"
