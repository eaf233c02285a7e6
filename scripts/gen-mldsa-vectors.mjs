// Writes the ML-DSA-65 known-answer file tests/vectors/mldsa65.txt from an independent
// implementation, so the verifier is checked against signatures it did not produce itself.
//
// Run once, outside the repository's tree (the tests read only the committed file):
//   mkdir -p /tmp/mldsa-gen && (cd /tmp/mldsa-gen && npm init -y >/dev/null && npm install @noble/post-quantum@0.8.0)
//   NOBLE_MODULES=/tmp/mldsa-gen/node_modules node scripts/gen-mldsa-vectors.mjs > tests/vectors/mldsa65.txt
//
// Format: "name = value" lines; "case = NAME" starts a case. Keys are listed once as "pk.NAME".
// Each case names its key (or gives "pk" inline for odd lengths), the message and signature in
// hex ("" for empty) and the expected result: ok, invalid_public_key, invalid_signature or
// verification_failed. Signing is deterministic, so rerunning gives the same file.
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';

const modules = process.env.NOBLE_MODULES ?? '/tmp/mldsa-gen/node_modules';
const load = (p) => import(pathToFileURL(join(modules, p)).href);
const { ml_dsa65 } = await load('@noble/post-quantum/ml-dsa.js');
const { sha256, sha512 } = await load('@noble/hashes/sha2.js');

const GAMMA1 = 1 << 19;
const BETA = 49 * 4;
const OMEGA = 55;
const K = 6;
const CTILDE = 48;
const Z_BYTES = 640; // 256 coefficients of 20 bits
const HINT_AT = CTILDE + 5 * Z_BYTES;

const hex = (b) => Buffer.from(b).toString('hex');
const bytes = (s) => new TextEncoder().encode(s);
const seeded = (n, mul, add) => Uint8Array.from({ length: n }, (_, i) => (i * mul + add) & 0xff);

const keyA = ml_dsa65.keygen(seeded(32, 1, 1));
const keyB = ml_dsa65.keygen(seeded(32, 7, 3));
const det = { extraEntropy: false };

const digest1 = sha256(bytes('velmora commitment 1'));
const goodA1 = ml_dsa65.sign(digest1, keyA.secretKey, det);

// z coefficient 0 of polynomial 0 set to `value`; coefficients are stored as gamma1 - z in 20 bits.
function withZ0(sig, value) {
  const s = Uint8Array.from(sig);
  const raw = GAMMA1 - value;
  s[CTILDE] = raw & 0xff;
  s[CTILDE + 1] = (raw >> 8) & 0xff;
  s[CTILDE + 2] = (s[CTILDE + 2] & 0xf0) | ((raw >> 16) & 0x0f);
  return s;
}

function hintCounts(sig) {
  return Array.from(sig.slice(HINT_AT + OMEGA, HINT_AT + OMEGA + K));
}

function mutate(sig, fn) {
  const s = Uint8Array.from(sig);
  fn(s);
  return s;
}

const cases = [];
const add = (name, key, msg, sig, expect, note) => cases.push({ name, key, msg, sig, expect, note });

add('digest_ok_a1', 'a', digest1, goodA1, 'ok', 'pure, empty context, 32-byte digest');
add('digest_ok_b1', 'b', digest1, ml_dsa65.sign(digest1, keyB.secretKey, det), 'ok', 'second key');
add('empty_message_ok', 'a', new Uint8Array(0), ml_dsa65.sign(new Uint8Array(0), keyA.secretKey, det), 'ok', 'empty message');
add('short_message_ok', 'b', bytes('abc'), ml_dsa65.sign(bytes('abc'), keyB.secretKey, det), 'ok', 'three-byte message');
const longMsg = seeded(1500, 31, 5);
add('long_message_ok', 'a', longMsg, ml_dsa65.sign(longMsg, keyA.secretKey, det), 'ok', '1500-byte message');

add('wrong_key', 'b', digest1, goodA1, 'verification_failed', 'signed under key a');
add('with_context', 'a', digest1, ml_dsa65.sign(digest1, keyA.secretKey, { ...det, context: bytes('velmora') }),
  'verification_failed', 'signed with a non-empty context');
add('prehash_sha512', 'a', digest1, ml_dsa65.prehash(sha512).sign(digest1, keyA.secretKey, det),
  'verification_failed', 'HashML-DSA with SHA-512');
add('internal_no_prefix', 'a', digest1, ml_dsa65.internal.sign(digest1, keyA.secretKey, det),
  'verification_failed', 'message signed without the domain and context-length bytes');

add('challenge_byte_flipped', 'a', digest1, mutate(goodA1, (s) => { s[0] ^= 0x01; }), 'verification_failed',
  'first byte of c-tilde flipped');
add('challenge_tail_flipped', 'a', digest1, mutate(goodA1, (s) => { s[CTILDE - 1] ^= 0x80; }), 'verification_failed',
  'last byte of c-tilde flipped (ignored by a 32-byte SampleInBall)');
add('z_at_bound_minus_one', 'a', digest1, withZ0(goodA1, GAMMA1 - BETA - 1), 'verification_failed',
  'z within the bound but changed');
add('z_at_bound', 'a', digest1, withZ0(goodA1, GAMMA1 - BETA), 'invalid_signature', 'z = gamma1 - beta');
add('z_negative_at_bound', 'a', digest1, withZ0(goodA1, -(GAMMA1 - BETA)), 'invalid_signature', 'z = -(gamma1 - beta)');

const counts = hintCounts(goodA1);
const total = counts[K - 1];
// A polynomial with at least two hints, for an out-of-order index pair.
let poly = 0;
while (poly < K && counts[poly] - (poly === 0 ? 0 : counts[poly - 1]) < 2) poly++;
if (poly === K || total >= OMEGA || counts[K - 1] === counts[K - 2]) throw new Error('good signature lacks the hint shape the cases need');
const first = poly === 0 ? 0 : counts[poly - 1];
add('hint_indices_unordered', 'a', digest1, mutate(goodA1, (s) => {
  const t = s[HINT_AT + first]; s[HINT_AT + first] = s[HINT_AT + first + 1]; s[HINT_AT + first + 1] = t;
}), 'invalid_signature', 'two hint indices of one polynomial swapped');
add('hint_counts_decreasing', 'a', digest1, mutate(goodA1, (s) => {
  s[HINT_AT + OMEGA] = counts[1] + 1;
}), 'invalid_signature', 'first cumulative count above the second');
add('hint_count_above_omega', 'a', digest1, mutate(goodA1, (s) => { s[HINT_AT + OMEGA + K - 1] = OMEGA + 1; }),
  'invalid_signature', 'last cumulative count 56');
add('hint_padding_nonzero', 'a', digest1, mutate(goodA1, (s) => { s[HINT_AT + OMEGA - 1] = 1; }),
  'invalid_signature', 'unused hint index slot not zero');
add('hint_dropped', 'a', digest1, mutate(goodA1, (s) => {
  // Drop the last hint of the last polynomial: still well formed, no longer the signer's hint.
  s[HINT_AT + total - 1] = 0;
  s[HINT_AT + OMEGA + K - 1] = total - 1;
}), 'verification_failed', 'well-formed hint with one entry removed');

add('signature_3308', 'a', digest1, goodA1.slice(0, 3308), 'invalid_signature', 'one byte short');
add('signature_3310', 'a', digest1, Uint8Array.from([...goodA1, 0]), 'invalid_signature', 'one byte long');
add('public_key_1951', 'pk:' + hex(keyA.publicKey.slice(0, 1951)), digest1, goodA1, 'invalid_public_key', 'key one byte short');
add('public_key_1953', 'pk:' + hex(Uint8Array.from([...keyA.publicKey, 0])), digest1, goodA1, 'invalid_public_key',
  'key one byte long');

const keys = { a: keyA.publicKey, b: keyB.publicKey };
const out = [];
out.push('# ML-DSA-65 verification vectors (pure ML-DSA, FIPS 204), made by scripts/gen-mldsa-vectors.mjs');
for (const [name, pk] of Object.entries(keys)) out.push(`pk.${name} = ${hex(pk)}`);
for (const c of cases) {
  const pk = c.key.startsWith('pk:') ? Buffer.from(c.key.slice(3), 'hex') : keys[c.key];
  // The independent implementation must agree: only the "ok" cases verify.
  let accepted = false;
  try { accepted = ml_dsa65.verify(c.sig, c.msg, pk); } catch { accepted = false; }
  if (accepted !== (c.expect === 'ok')) throw new Error(`${c.name}: generator verify gave ${accepted}`);
  out.push('');
  out.push(`case = ${c.name}`);
  out.push(`note = ${c.note}`);
  if (c.key.startsWith('pk:')) out.push(`pk = ${c.key.slice(3)}`); else out.push(`key = ${c.key}`);
  out.push(`msg = ${hex(c.msg)}`);
  out.push(`sig = ${hex(c.sig)}`);
  out.push(`expect = ${c.expect}`);
}
process.stdout.write(out.join('\n') + '\n');
