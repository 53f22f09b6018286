#!/usr/bin/env python3
"""Points the demo's manager at a service address: sets restAPI.service_url in HaldenManager.cfg.

Usage: demo-service-url.py CONFIG_FILE FILE_KEY URL

The file is base64 of two-key triple DES (ECB, PKCS #7 padding) of the record's JSON; the openssl
command does the cipher. A missing file is created with only the address (the manager takes defaults
for the rest); a file that cannot be read is left alone. The manager must not be running.
"""
import fcntl
import json
import os
import subprocess
import sys
import tempfile


def cipher(data, key_hex, decrypt):
    command = ["openssl", "enc", "-des-ede", "-K", key_hex, "-base64", "-A"]
    if decrypt:
        command.insert(2, "-d")
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, key, url = sys.argv[1:]
    if len(key) != 16:
        print("demo-service-url: the file key must be 16 characters", file=sys.stderr)
        return 2
    key_hex = key.encode("ascii").hex()
    folder = os.path.dirname(os.path.abspath(path))

    with open(path + ".lock", "a", opener=lambda p, f: os.open(p, f, 0o600)) as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        record = {}
        if os.path.exists(path):
            with open(path, "rb") as f:
                encrypted = f.read().strip()
            try:
                record = json.loads(cipher(encrypted, key_hex, decrypt=True).decode("utf-8"))
            except (subprocess.CalledProcessError, ValueError):
                print(f"demo-service-url: {path} cannot be read; left as it is", file=sys.stderr)
                return 1
        record.setdefault("restAPI", {})["service_url"] = url
        plain = json.dumps(record, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
        encrypted = cipher(plain.encode("utf-8"), key_hex, decrypt=False).strip()

        descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".demo-service-url.")
        try:
            with os.fdopen(descriptor, "wb") as f:
                f.write(encrypted)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
