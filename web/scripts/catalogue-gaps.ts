// Prints what the text catalogue lacks against its key list: per namespace
// and language the missing keys, the keys that do not belong, entries of
// the wrong shape, and keys whose placeholders differ from Korean.
// Exits with 1 while anything is listed.
//
//   cd web && npx vite-node scripts/catalogue-gaps.ts [namespace ...]
import { LANGUAGES, NAMESPACES } from '../src/i18n/catalogue';
import { CATALOGUE_KEYS } from '../src/i18n/catalogueKeys';
import { namespaceGaps, placeholderMismatches } from '../src/i18n/keyCheck';

const only = process.argv.slice(2).filter((a) => a !== '--');
const registered = NAMESPACES as Record<string, Partial<Record<string, unknown>> | undefined>;
let total = 0;
for (const [ns, keys] of Object.entries(CATALOGUE_KEYS)) {
  if (only.length > 0 && !only.includes(ns)) continue;
  const texts = registered[ns];
  const lines: string[] = [];
  if (!texts) lines.push('  not registered in the catalogue');
  for (const lang of LANGUAGES) {
    const gaps = namespaceGaps(ns, keys, texts?.[lang]);
    for (const [what, list] of Object.entries(gaps)) {
      if (list.length === 0) continue;
      total += list.length;
      lines.push(`  ${lang} ${what} (${list.length}):`, ...list.map((k) => `    ${ns}:${k}`));
    }
  }
  const mismatched = texts ? placeholderMismatches(ns, keys, texts) : [];
  total += mismatched.length;
  if (mismatched.length > 0) lines.push(`  placeholders (${mismatched.length}):`, ...mismatched.map((l) => `    ${l}`));
  console.log(`${ns} (${keys.length} keys):${lines.length === 0 ? ' complete' : ''}`);
  for (const l of lines) console.log(l);
}
for (const ns of Object.keys(registered)) if (!(ns in CATALOGUE_KEYS)) console.log(`${ns}: registered but not in the key list`);
console.log(total === 0 ? 'the catalogue is complete' : `${total} gaps`);
process.exit(total === 0 ? 0 : 1);
