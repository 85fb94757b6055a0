// Writes the test sheet (sheet.json) with the npm package `xlsx` as xlsb,
// xls, ods and xlsx: node make_sheetjs.cjs <out folder>
const fs = require('fs');
const path = require('path');
const XLSX = require('xlsx');

const out = process.argv[2];
const spec = JSON.parse(fs.readFileSync(path.join(__dirname, 'sheet.json'), 'utf8'));
const errors = { '#NULL!': 0x00, '#DIV/0!': 0x07, '#VALUE!': 0x0f, '#REF!': 0x17, '#NAME?': 0x1d, '#NUM!': 0x24, '#N/A': 0x2a };

const ws = {};
let maxR = 0, maxC = 0;
for (const [ref, type, value] of spec.cells) {
  const a = XLSX.utils.decode_cell(ref);
  maxR = Math.max(maxR, a.r); maxC = Math.max(maxC, a.c);
  if (type === 's') ws[ref] = { t: 's', v: value };
  else if (type === 'n') ws[ref] = { t: 'n', v: value };
  else if (type === 'b') ws[ref] = { t: 'b', v: value };
  else if (type === 'e') ws[ref] = { t: 'e', v: errors[value], w: value };
  else if (type === 'date') ws[ref] = { t: 'n', v: value, z: 'yyyy-mm-dd hh:mm' };
}
ws['!ref'] = XLSX.utils.encode_range({ s: { r: 2, c: 1 }, e: { r: maxR, c: maxC } });
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, ws, 'Symbols');
const other = XLSX.utils.aoa_to_sheet([['second sheet']]);
XLSX.utils.book_append_sheet(wb, other, 'Other');

fs.mkdirSync(out, { recursive: true });
for (const [bookType, name] of [['xlsb', 'sheetjs.xlsb'], ['biff8', 'sheetjs.xls'], ['ods', 'sheetjs.ods'], ['xlsx', 'sheetjs.xlsx']]) {
  XLSX.writeFile(wb, path.join(out, name), { bookType, compression: true });
}
