#!/usr/bin/python3
"""Independent reader and writer of our key-wrap, sealed-blob and Recovery Key formats.

Written from the byte layouts alone (see src/crypto/FORMATS.md), with PyNaCl for
XChaCha20-Poly1305 and Argon2id and Python's hmac/hashlib for HKDF, HMAC and SHA-256.

  interop.py open IN.json OUT.json   check what our C++ made; OUT gets the findings
  interop.py make IN.json OUT.json   make a wrap and a blob for our C++ to open
  interop.py account IN.json OUT.json   open the keys of logged account request bodies


  interop.py device IN.json OUT.json a third device on a sync service: opens every live blob and
                                     checks it against the given vault folders, then uploads
                                     blobs our engine must refuse
"""
import base64
import hashlib
import hmac
import json
import os
import struct
import sys
import urllib.request

from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_decrypt as aead_open,
                           crypto_aead_xchacha20poly1305_ietf_encrypt as aead_seal)
from nacl.pwhash import argon2id

LABELS = {"pw_kek": b"tv-pw-kek-v1", "auth": b"tv-auth-v1", "wrap": b"tv-wrap-v1", "rk_kek": b"tv-rk-wrap-v1",
          "rk_proof": b"tv-rk-proof-v1", "rk_check": b"tv-rk-check-v1", "content": b"tv-content-v1", "id": b"tv-id-v1"}
BLOB_ID_PREFIX = b"note\0"


def b64u(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def unb64u(text):
    assert "=" not in text
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def hkdf32(ikm, label):
    prk = hmac.new(b"\0" * 32, ikm, hashlib.sha256).digest()
    return hmac.new(prk, label + b"\x01", hashlib.sha256).digest()


def wrap_aad(account, vault, version):
    a, v = account.encode(), vault.encode()
    return LABELS["wrap"] + struct.pack("<H", len(a)) + a + struct.pack("<H", len(v)) + v + struct.pack("<I", version)


def blob_aad(kind, blob_id, base_rev):
    b = blob_id.encode()
    return b"TVS1\x01" + bytes([kind]) + struct.pack("<H", len(b)) + b + struct.pack("<Q", base_rev)


def open_wrap(kek, wrapped, aad):
    assert len(wrapped) == 73 and wrapped[0] == 1, "bad wrap layout"
    return aead_open(wrapped[25:], aad, wrapped[1:25], kek)


def make_wrap(kek, key, aad, nonce):
    return b"\x01" + nonce + aead_seal(key, aad, nonce, kek)


def open_blob(content_key, blob_id, reported_rev, blob):
    assert blob[:4] == b"TVS1" and blob[4] == 1 and 1 <= blob[5] <= 3, "bad blob header"
    return blob[5], aead_open(blob[30:], blob_aad(blob[5], blob_id, reported_rev - 1), blob[6:30], content_key)


def make_blob(content_key, blob_id, base_rev, kind, payload, nonce):
    return b"TVS1\x01" + bytes([kind]) + nonce + aead_seal(payload, blob_aad(kind, blob_id, base_rev), nonce, content_key)


def blob_id_for_note(id_key, note_id):
    return b64u(hmac.new(id_key, BLOB_ID_PREFIX + note_id.encode(), hashlib.sha256).digest()[:16])


def password_key(password, params):
    assert params["alg"] == "argon2id" and params["p"] == 1  # PyNaCl's Argon2id has one lane
    return argon2id.kdf(32, password.encode(), unb64u(params["salt"]), opslimit=params["t"],
                        memlimit=params["m_kib"] * 1024)


def parse_recovery_key(text):
    raw = base64.b32decode(text.replace("-", "") + "===")
    secret, check = raw[:16], raw[16:]
    assert len(raw) == 18 and hashlib.sha256(LABELS["rk_check"] + secret).digest()[:2] == check, "bad check"
    return secret


def check_ours(inp):
    vmk = bytes.fromhex(inp["vmk"])
    found = {}
    keys = {"content": hkdf32(vmk, LABELS["content"]), "id": hkdf32(vmk, LABELS["id"])}
    kind, payload = open_blob(keys["content"], inp["blob_id"], inp["reported_rev"], bytes.fromhex(inp["blob"]))
    found["blob_kind"], found["blob_payload"] = kind, payload.hex()
    found["blob_ids"] = {n: blob_id_for_note(keys["id"], n) for n in inp["note_ids"]}
    pk = password_key(inp["password"], inp["kdf_params"])
    aad = wrap_aad(inp["account_id"], inp["vault_id"], inp["key_version"])
    found["pw_wrap_key"] = open_wrap(hkdf32(pk, LABELS["pw_kek"]), unb64u(inp["pw_wrap"]), aad).hex()
    found["auth_key"] = b64u(hkdf32(pk, LABELS["auth"]))
    secret = parse_recovery_key(inp["recovery_key"])
    found["rk_wrap_key"] = open_wrap(hkdf32(secret, LABELS["rk_kek"]), unb64u(inp["rk_wrap"]), aad).hex()
    found["rk_proof"] = b64u(hkdf32(secret, LABELS["rk_proof"]))
    return found


def make_theirs(inp):
    vmk = bytes.fromhex(inp["vmk"])
    content = hkdf32(vmk, LABELS["content"])
    blob_id = blob_id_for_note(hkdf32(vmk, LABELS["id"]), inp["note_id"])
    payload = inp["payload"].encode()
    blob = make_blob(content, blob_id, inp["base_rev"], 1, payload, bytes(range(24)))
    kek = hkdf32(bytes.fromhex(inp["password_key"]), LABELS["pw_kek"])
    wrap = make_wrap(kek, vmk, wrap_aad(inp["account_id"], inp["vault_id"], inp["key_version"]), bytes(range(50, 74)))
    secret = bytes.fromhex(inp["rk_secret"])
    check = hashlib.sha256(LABELS["rk_check"] + secret).digest()[:2]
    b32 = base64.b32encode(secret + check).decode().rstrip("=")
    rk_text = "-".join(b32[i:i + 5] for i in range(0, len(b32), 5))
    return {"blob_id": blob_id, "blob": blob.hex(), "pw_wrap": b64u(wrap), "recovery_key": rk_text}


def check_account_bodies(inp):
    """Each check names a request body, the key prefix of its fields ("" or "new_") and the
    password and/or Recovery Key text the user had; finds the vault key every wrap opens to."""
    aad = wrap_aad(inp["account_id"], inp["vault_id"], inp["key_version"])
    found = []
    for check in inp["checks"]:
        body, pre, out = check["body"], check["prefix"], {"name": check["name"], "vmks": []}
        if check.get("password") is not None:
            pk = password_key(check["password"], body[pre + "kdf_params"])
            out["auth_key_matches"] = b64u(hkdf32(pk, LABELS["auth"])) == body[pre + "auth_key"]
            out["vmks"].append(open_wrap(hkdf32(pk, LABELS["pw_kek"]), unb64u(body[pre + "pw_wrap"]), aad).hex())
        if check.get("recovery_key") is not None:
            secret = parse_recovery_key(check["recovery_key"])
            out["rk_proof_matches"] = b64u(hkdf32(secret, LABELS["rk_proof"])) == body[pre + "rk_proof"]
            out["vmks"].append(open_wrap(hkdf32(secret, LABELS["rk_kek"]), unb64u(body[pre + "rk_wrap"]), aad).hex())
        if check.get("current_password") is not None:
            pk = password_key(check["current_password"], check["current_kdf_params"])
            out["current_auth_key_matches"] = b64u(hkdf32(pk, LABELS["auth"])) == body["auth_key"]
        found.append(out)
    return found


def service_call(inp, method, path, body=None, if_match=None):
    req = urllib.request.Request(inp["url"] + path, data=body, method=method)
    req.add_header("Authorization", "Bearer " + inp["token"])
    if body is not None:
        req.add_header("Content-Type", "application/octet-stream")
    if if_match is not None:
        req.add_header("If-Match", str(if_match))
    with urllib.request.urlopen(req) as r:
        return r.read(), r.headers


def note_id_of(text):
    lines = text.split("\n")
    if not lines or lines[0].rstrip("\r") != "---":
        return None
    for line in lines[1:]:
        line = line[:-1] if line.endswith("\r") else line
        if line == "---":
            break
        if line.startswith("id:") and line[3:].strip():
            return line[3:].strip()
    return None


def third_device(inp):
    vmk = bytes.fromhex(inp["vmk"])
    content, id_key = hkdf32(vmk, LABELS["content"]), hkdf32(vmk, LABELS["id"])
    vault = "/v1/vaults/" + inp["vault_id"]
    latest, since = {}, 0
    while True:
        page = json.loads(service_call(inp, "GET", "%s/changes?since=%d&limit=200" % (vault, since))[0])
        for e in page["entries"]:
            if e["blob_id"] not in latest or e["rev"] > latest[e["blob_id"]]["rev"]:
                latest[e["blob_id"]] = e
        since = page["next_seq"]
        if not page.get("more"):
            break
    problems, checked = [], 0
    for blob_id, e in sorted(latest.items()):
        if e.get("deleted"):
            continue
        blob, headers = service_call(inp, "GET", "%s/blobs/%s" % (vault, blob_id))
        kind, plain = open_blob(content, blob_id, int(headers["x-rev"].strip()), blob)
        if kind != 1:
            continue
        p = json.loads(plain.decode("utf-8"))
        checked += 1
        if blob_id_for_note(id_key, p["note_id"]) != blob_id:
            problems.append("%s: blob id does not follow from note id %s" % (blob_id, p["note_id"]))
        for folder in inp["vaults"]:
            path = os.path.join(folder, p["path"])
            try:
                with open(path, encoding="utf-8", newline="") as f:
                    text = f.read()
            except OSError as err:
                problems.append("%s: %s" % (path, err))
                continue
            if text != p["content"]:
                problems.append("%s: text differs from the service's" % path)
            if note_id_of(text) != p["note_id"]:
                problems.append("%s: note id %s, the service says %s" % (path, note_id_of(text), p["note_id"]))
    uploaded = []
    if inp.get("upload"):
        def put(blob_id, kind, payload):
            service_call(inp, "PUT", "%s/blobs/%s" % (vault, blob_id),
                         make_blob(content, blob_id, 0, kind, payload, os.urandom(24)), 0)
            uploaded.append(blob_id)
        put(blob_id_for_note(id_key, "py-kind2"), 2, b"{}")
        put(blob_id_for_note(id_key, "py-unsafe"), 1,
            json.dumps({"v": 1, "note_id": "py-unsafe", "path": "../escape.md", "content": "x"}).encode())
        put(blob_id_for_note(id_key, "py-claimed"), 1,
            json.dumps({"v": 1, "note_id": "py-other", "path": "claimed.md", "content": "x"}).encode())
    return {"checked": checked, "problems": problems, "uploaded": uploaded}


def main():
    mode, src, dst = sys.argv[1:4]
    with open(src) as f:
        inp = json.load(f)
    if mode == "account":
        out = check_account_bodies(inp)
    else:
        out = check_ours(inp) if mode == "open" else make_theirs(inp) if mode == "make" else third_device(inp)
    with open(dst, "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
