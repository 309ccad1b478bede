#!/usr/bin/python3
"""Reads a program's accessibility tree through AT-SPI, as a screen reader does, for the window tests.

Reads commands on standard input, one a line, and answers each with one line of JSON on standard output:

  tree PID    {"app": NODE} for the application of process PID, {"app": null} while it has not
              registered on the accessibility bus. NODE is {"role", "name", "states", "relations",
              "children"}: AT-SPI's role and state names ("push button", "is default"), the relations
              as {"label for": [NAME, ...], ...}, the children as NODEs.

An object that goes while it is being read answers {"error": TEXT}; the caller reads again.
No main loop runs, so libatspi keeps no cache: every answer is what the application says now.
"""
import json
import sys

import pyatspi


def node(accessible):
    relations = {}
    for relation in accessible.getRelationSet():
        kind = pyatspi.relationToString(relation.getRelationType())
        targets = (relation.getTarget(i) for i in range(relation.getNTargets()))
        relations.setdefault(kind, []).extend(t.name for t in targets if t is not None)
    children = (accessible.getChildAtIndex(i) for i in range(accessible.childCount))
    return {
        "role": accessible.getRoleName(),
        "name": accessible.name,
        "states": sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates()),
        "relations": relations,
        "children": [node(child) for child in children if child is not None],
    }


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def main():
    for line in sys.stdin:
        words = line.split()
        try:
            if len(words) == 2 and words[0] == "tree":
                app = application(int(words[1]))
                answer = {"app": None if app is None else node(app)}
            else:
                answer = {"error": "unknown command: " + line.strip()}
        except Exception as error:  # an object gone while read, the bus not answering yet
            answer = {"error": str(error)}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
