"""Writes the spreadsheet fixtures of the symbol-table tests into a folder.

python3 make_fixtures.py <out folder>

openpyxl writes the test sheet (sheet.json) and a valid symbol table; the
rest are hostile or unusual archives built with zipfile: a truncated
workbook, ZIP bombs, entries marked encrypted or with an unknown method, a
sparse sheet with cells in A1 and XFD1048576, cells beyond the sheet, and
OpenDocument content in the forms LibreOffice writes.
"""
import datetime
import io
import json
import os
import struct
import sys
import zipfile

import openpyxl

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
here = os.path.dirname(os.path.abspath(__file__))
spec = json.load(open(os.path.join(here, "sheet.json"), encoding="utf-8"))


def path(name):
    return os.path.join(out, name)


# ---- openpyxl: the test sheet -------------------------------------------------
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Symbols"
for ref, kind, value in spec["cells"]:
    if kind == "date":
        # 45306.5 is 2024-01-15 12:00 in the 1900 date system.
        ws[ref] = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=value)
    elif kind == "e":
        ws[ref] = value
        ws[ref].data_type = "e"
    else:
        ws[ref] = value
wb.create_sheet("Other")["A1"] = "second sheet"
wb.save(path("openpyxl.xlsx"))

# A valid symbol table: header at B3, numbers and text for addresses.
wb = openpyxl.Workbook()
ws = wb.active
rows = [["주소", "심볼", "코멘트"], ["d0", " 시작 ", 5.0], ["M10", "Lamp", "램프 출력"], [None, None, None],
        ["T3", "타이머", 2.5], ["C1", "Count", True], ["D1", "Avogadro", 6.02e23]]
for r, row in enumerate(rows):
    for c, value in enumerate(row):
        if value is not None:
            ws.cell(row=3 + r, column=2 + c, value=value)
wb.save(path("symbols.xlsx"))
with open(path("symbols.xlsx"), "rb") as f:
    symbols_xlsx = f.read()

# The same bytes under an upper-case extension and under no extension.
for name in ("symbols.XLSX", "symbols-noext"):
    with open(path(name), "wb") as f:
        f.write(symbols_xlsx)

# ---- hostile archives -----------------------------------------------------------
with open(path("truncated.xlsx"), "wb") as f:
    f.write(symbols_xlsx[: len(symbols_xlsx) // 2])


def rebuild(source, replace, name):
    """Copies the xlsx `source` with some entries replaced (name -> bytes)."""
    src = zipfile.ZipFile(io.BytesIO(source))
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            data = replace.get(info.filename, None)
            z.writestr(info.filename, src.read(info.filename) if data is None else data)


sheet_head = (b'<?xml version="1.0" encoding="UTF-8"?>'
              b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>')
sheet_tail = b"</sheetData></worksheet>"

# Inflates to 100 MiB of blanks around one cell: read in pieces.
rebuild(symbols_xlsx, {"xl/worksheets/sheet1.xml": sheet_head + b" " * (100 << 20) +
        b'<row r="1"><c r="A1" t="inlineStr"><is><t>D1</t></is></c><c r="B1" t="inlineStr"><is><t>x</t></is></c></row>' +
        sheet_tail}, "bomb-blanks.xlsx")


def patch_entry(name, source_name, entry, field):
    """Copies a zip and changes one field of `entry` in both headers:
    'small' declares an uncompressed size of 100 bytes, 'huge' one of
    almost 4 GiB, 'encrypted' sets
    the encryption flag, 'bzip2' names compression method 12."""
    data = bytearray(open(path(source_name), "rb").read())
    z = zipfile.ZipFile(io.BytesIO(bytes(data)))
    info = z.getinfo(entry)
    local = info.header_offset
    central = None
    # Find the central record of this entry by its name.
    pos = 0
    while True:
        pos = data.find(b"PK\x01\x02", pos)
        name_len = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46:pos + 46 + name_len] == entry.encode():
            central = pos
            break
        pos += 4
    if field == "small":
        struct.pack_into("<I", data, local + 22, 100)
        struct.pack_into("<I", data, central + 24, 100)
    elif field == "huge":
        struct.pack_into("<I", data, local + 22, 0xFFFFFFF0)
        struct.pack_into("<I", data, central + 24, 0xFFFFFFF0)
    elif field == "encrypted":
        data[local + 6] |= 1
        data[central + 8] |= 1
    elif field == "bzip2":
        struct.pack_into("<H", data, local + 8, 12)
        struct.pack_into("<H", data, central + 10, 12)
    with open(path(name), "wb") as f:
        f.write(data)


patch_entry("bomb-understated.xlsx", "bomb-blanks.xlsx", "xl/worksheets/sheet1.xml", "small")
patch_entry("bomb-declared.xlsx", "symbols.xlsx", "xl/worksheets/sheet1.xml", "huge")
patch_entry("encrypted.xlsx", "symbols.xlsx", "xl/worksheets/sheet1.xml", "encrypted")
patch_entry("bzip2.xlsx", "symbols.xlsx", "xl/worksheets/sheet1.xml", "bzip2")

# A few kilobytes whose used range is the whole sheet.
wb = openpyxl.Workbook()
ws = wb.active
ws["A1"] = "주소"
ws["XFD1048576"] = "far"
wb.save(path("sparse.xlsx"))

# A workbook without sheets.
rebuild(symbols_xlsx, {"xl/workbook.xml": b'<?xml version="1.0" encoding="UTF-8"?>'
        b'<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>'},
        "nosheet.xlsx")

# One cell past the last column.
rebuild(symbols_xlsx, {"xl/worksheets/sheet1.xml": sheet_head +
        b'<row r="1"><c r="XFE1" t="inlineStr"><is><t>x</t></is></c></row>' + sheet_tail}, "beyond.xlsx")

# ---- OpenDocument in LibreOffice's forms ----------------------------------------
ods_ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" '
          'xmlns:dc="http://purl.org/dc/elements/1.1/"')


def write_ods(name, rows_xml, tables_after=""):
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content ' + ods_ns +
               ' office:version="1.3"><office:body><office:spreadsheet>'
               '<table:table table:name="첫 시트"><table:table-column table:number-columns-repeated="16384"/>' +
               rows_xml + '</table:table>' + tables_after + '</office:spreadsheet></office:body></office:document-content>')
    with zipfile.ZipFile(path(name), "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content.encode("utf-8"), zipfile.ZIP_DEFLATED)


write_ods("libre.ods",
          '<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>'
          '<table:table-row><table:table-cell table:number-columns-repeated="2"/>'
          '<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>주소</text:p></table:table-cell>'
          '<table:table-cell office:value-type="string"><text:p>심볼</text:p></table:table-cell>'
          '<table:table-cell table:number-columns-repeated="16380"/></table:table-row>'
          '<table:table-row><table:table-cell table:number-columns-repeated="2"/>'
          '<table:table-cell office:value-type="float" office:value="5" calcext:value-type="float"><text:p>5</text:p></table:table-cell>'
          '<table:table-cell office:value-type="string"><text:p>a<text:s text:c="3"/>b<text:tab/>c</text:p><text:p>둘째 <text:span>줄</text:span></text:p>'
          '<office:annotation><dc:creator>me</dc:creator><text:p>not a value</text:p></office:annotation></table:table-cell>'
          '<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>'
          '<table:table-cell office:value-type="float" office:value="6.02E+23" calcext:value-type="float"><text:p>6.02E+23</text:p></table:table-cell>'
          '</table:table-row>'
          '<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2"/>'
          '<table:table-cell office:value-type="date" office:date-value="2024-01-15T12:00:00"><text:p>x</text:p></table:table-cell>'
          '<table:table-cell office:value-type="time" office:time-value="PT12H30M00S"/>'
          '<table:table-cell office:value-type="boolean" office:boolean-value="true" table:number-columns-repeated="2"/>'
          '<table:covered-table-cell/><table:table-cell office:value-type="percentage" office:value="0.25"/></table:table-row>'
          '<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>',
          '<table:table table:name="둘째"><table:table-row><table:table-cell office:value-type="string"><text:p>no</text:p></table:table-cell></table:table-row></table:table>')
os.rename(path("libre.ods"), path("libre-noext"))
# A filled cell repeated over the whole sheet: far more cells than a table holds.
write_ods("repeated.ods",
          '<table:table-row table:number-rows-repeated="1048576"><table:table-cell office:value-type="string" '
          'table:number-columns-repeated="16384"><text:p>x</text:p></table:table-cell></table:table-row>')
