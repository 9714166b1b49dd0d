// SPDX-License-Identifier: MIT
// Builds src/letters.inc: the Unicode 13.0.0 letters as sorted, merged ranges
// tagged upper, lower or other, so the cipher can classify any code point with
// a binary search instead of depending on the C++ locale machinery.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const pkg = '@unicode/unicode-13.0.0';
const load = async (cat) =>
  (await import(`${pkg}/General_Category/${cat}/code-points.mjs`)).default;

// The package has no "exports" map, so its manifest is read as a plain file.
const manifest = new URL(import.meta.resolve(`${pkg}/package.json`));
const { version } = JSON.parse(readFileSync(manifest, 'utf8'));

const letters = await load('Letter');
const lower = new Set(await load('Lowercase_Letter'));
const upper = new Set(await load('Uppercase_Letter'));

// The cipher relies on these exact counts; a different data drop must be a
// deliberate change, not something a regeneration slips in silently.
const expected = { letters: 131241, lower: 2155, upper: 1791 };
const actual = { letters: new Set(letters).size, lower: lower.size, upper: upper.size };
for (const key of Object.keys(expected)) {
  if (actual[key] !== expected[key]) {
    console.error(`make_letters: expected ${expected[key]} ${key}, package has ${actual[key]}`);
    process.exit(1);
  }
}
const letterSet = new Set(letters);
if ([...lower, ...upper].some((cp) => !letterSet.has(cp))) {
  console.error('make_letters: a cased letter is missing from General_Category=Letter');
  process.exit(1);
}

const kindOf = (cp) => (upper.has(cp) ? 'letterUpper' : lower.has(cp) ? 'letterLower' : 'letterOther');
const ranges = [];
for (const cp of [...letterSet].sort((a, b) => a - b)) {
  const kind = kindOf(cp);
  const last = ranges.at(-1);
  if (last && last.last === cp - 1 && last.kind === kind) last.last = cp;
  else ranges.push({ first: cp, last: cp, kind });
}

const hex = (cp) => '0x' + cp.toString(16).toUpperCase().padStart(6, '0');
const n = (x) => x.toLocaleString('en-US');
const header = `// SPDX-License-Identifier: MIT
// GENERATED — do not edit.
// Produced by tools/make_letters.mjs from Unicode 13.0.0 (${pkg}@${version}).
// To regenerate: run \`npm ci\` in tools/, then \`cmake --build build --target regen-letters\`.
// Letters: ${n(actual.letters)}; lower case: ${n(actual.lower)}; upper case: ${n(actual.upper)}.
// Ranges: ${n(ranges.length)}. Lt, Lm and Lo are letterOther: letters of neither case.
`;
const rows = ranges.map((r) => `{${hex(r.first)}, ${hex(r.last)}, ${r.kind}},`);

const out = process.argv[2] ?? fileURLToPath(new URL('../src/letters.inc', import.meta.url));
writeFileSync(out, header + rows.join('\n') + '\n');
console.log(`make_letters: wrote ${ranges.length} ranges to ${out}`);
