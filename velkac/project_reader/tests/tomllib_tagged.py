"""Reads each TOML file named on the command line with Python's tomllib and
prints one JSON object: file name -> {"ok": tagged tree} or {"error": text}.
Scalars become {"type": ..., "value": ...}; floats are given by their IEEE
bits (NaN as "nan"), date-times by their kind only."""
import datetime
import json
import math
import struct
import sys
import tomllib


def tag(value):
    if isinstance(value, dict):
        return {k: tag(v) for k, v in value.items()}
    if isinstance(value, list):
        return [tag(v) for v in value]
    if isinstance(value, bool):
        return {"type": "bool", "value": "true" if value else "false"}
    if isinstance(value, int):
        return {"type": "integer", "value": str(value)}
    if isinstance(value, float):
        bits = "nan" if math.isnan(value) else str(struct.unpack("<Q", struct.pack("<d", value))[0])
        return {"type": "float", "value": bits}
    if isinstance(value, str):
        return {"type": "string", "value": value}
    if isinstance(value, datetime.datetime):
        return {"type": "datetime" if value.tzinfo is not None else "datetime-local"}
    if isinstance(value, datetime.date):
        return {"type": "date-local"}
    if isinstance(value, datetime.time):
        return {"type": "time-local"}
    raise TypeError(f"unexpected value {value!r}")


results = {}
for path in sys.argv[1:]:
    try:
        with open(path, "rb") as f:
            results[path] = {"ok": tag(tomllib.load(f))}
    except Exception as e:  # every failure is reported, not raised
        results[path] = {"error": f"{type(e).__name__}: {e}"}
json.dump(results, sys.stdout)
