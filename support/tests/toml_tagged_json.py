"""Reads every *.toml file of a folder with tomllib and prints, as one JSON
object keyed by file name, either {"ok": <tagged tree>} in toml-test's
tagged JSON form or {"error": <message>}."""
import datetime
import json
import math
import pathlib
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
        if math.isnan(value):
            text = "nan"
        elif math.isinf(value):
            text = "inf" if value > 0 else "-inf"
        else:
            text = repr(value)
        return {"type": "float", "value": text}
    if isinstance(value, str):
        return {"type": "string", "value": value}
    if isinstance(value, datetime.datetime):
        kind = "datetime" if value.tzinfo is not None else "datetime-local"
        return {"type": kind, "value": value.isoformat()}
    if isinstance(value, datetime.date):
        return {"type": "date-local", "value": value.isoformat()}
    if isinstance(value, datetime.time):
        return {"type": "time-local", "value": value.isoformat()}
    raise TypeError(f"unexpected value {value!r}")


def main():
    results = {}
    for path in sorted(pathlib.Path(sys.argv[1]).glob("*.toml")):
        try:
            with open(path, "rb") as f:
                results[path.name] = {"ok": tag(tomllib.load(f))}
        except Exception as e:  # every failure is reported, not raised
            results[path.name] = {"error": f"{type(e).__name__}: {e}"}
    json.dump(results, sys.stdout)


main()
