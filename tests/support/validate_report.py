#!/usr/bin/python3
"""Checks support reports (kestrilon-shell --report's JSON) against the schema the program ships.

    validate_report.py SCHEMA REPORT...

Exits 0 when every report is valid, 1 naming each error otherwise. Runs with Debian's python3-jsonschema.
"""
import json
import sys

from jsonschema import validators


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    errors = 0
    for name in sys.argv[2:]:
        with open(name, encoding="utf-8") as f:
            report = json.load(f)
        for error in sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path)):
            errors += 1
            where = "/".join(str(part) for part in error.absolute_path) or "(the report)"
            print("%s: %s: %s" % (name, where, error.message), file=sys.stderr)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
