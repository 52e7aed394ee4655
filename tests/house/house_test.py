#!/usr/bin/env python3
"""scripts/house.py on small made-up trees: the arrows it draws and the faults it finds.

  house_test.py PATH/TO/house.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

HOUSE = None


def make_tree(root, files):
    """files: {path: [included paths]}; every path becomes a file of the tree."""
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write("#pragma once\n#include <vector>\n")
            for target in includes:
                out.write(f'#include "{target}"\n')


def run_house(files, *args):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        done = subprocess.run([sys.executable, HOUSE, "--root", root, *args],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr


# A small house that keeps every rule: the base of every case below.
CLEAN = {
    "shared/platform/clock.hpp": [],
    "shared/platform/socket.hpp": ["native_socket.hpp"],
    "shared/platform/posix/native_socket.hpp": [],
    "shared/protocol/message.hpp": ["shared/platform/clock.hpp"],
    "shared/net/connection.hpp": ["shared/protocol/message.hpp", "shared/platform/posix/native_socket.hpp"],
    "client/world/replicas.hpp": ["shared/protocol/message.hpp"],
    "client/session/session.hpp": ["client/world/replicas.hpp", "shared/net/connection.hpp"],
    "client/app/main.cpp": ["client/session/session.hpp", "client/world/replicas.hpp"],
    "server/ops/accounts.hpp": [],
    "server/world/world.hpp": ["server/ops/accounts.hpp"],
    "server/main.cpp": ["server/world/world.hpp"],
    "swarm/swarm.cpp": ["client/session/session.hpp", "client/world/replicas.hpp"],
    "view/input/event.hpp": ["shared/protocol/message.hpp"],
    "view/map/world_map.hpp": ["view/input/event.hpp"],
    "view/svg/picture.hpp": ["view/map/world_map.hpp"],
    "view/terminal/screen.hpp": ["view/map/world_map.hpp"],
    "view/main.cpp": ["view/svg/picture.hpp", "view/terminal/screen.hpp"],
    # Tests include from everywhere and are no part of the layering.
    "tests/client/session_test.cpp": ["client/app/main.cpp", "server/main.cpp"],
}


def with_files(extra):
    files = dict(CLEAN)
    files.update(extra)
    return files


class Arrows(unittest.TestCase):
    def test_clean_house_passes_and_draws_each_arrow_once_with_its_count(self):
        status, out, err = run_house(CLEAN)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        lines = out.splitlines()
        self.assertIn("client/app -> client/session  1", lines)
        self.assertIn("shared/net -> shared/protocol  1", lines)
        self.assertIn("view -> view/svg  1", lines)
        self.assertEqual(len(lines), len(set(lines)))
        # posix/ joins its folder: an include of it is an arrow to the
        # folder, and one from the folder into it is no arrow at all.
        self.assertIn("shared/net -> shared/platform  1", lines)
        self.assertFalse(any("posix" in line for line in lines), out)
        self.assertFalse(any(line.startswith("shared/platform ->") for line in lines), out)
        # Tests are counted for size only.
        self.assertFalse(any(line.startswith("tests") for line in lines), out)

    def test_dot_form_holds_every_arrow(self):
        status, out, err = run_house(CLEAN, "--dot")
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith("digraph house {"), out)
        self.assertTrue(out.rstrip().endswith("}"), out)
        self.assertIn('"client/app" -> "client/session" [label="1"];', out)
        _, text, _ = run_house(CLEAN)
        self.assertEqual(out.count(" -> "), len(text.splitlines()))


class Faults(unittest.TestCase):
    CASES = [
        # (what, extra files, the start of every violation line, in order)
        ("shared uses a program", {"shared/net/bad.hpp": ["client/session/session.hpp"]},
         ["cycle: client/session -> shared/net -> client/session",
          'against the layers: shared/net -> client/session (shared/net/bad.hpp includes "client/session/session.hpp")']),
        ("shared uses a program, no circle", {"shared/text/bad.hpp": ["view/main.cpp"]},
         ["against the layers: shared/text -> view (shared/text/bad.hpp includes"]),
        ("client uses the server", {"client/world/bad.hpp": ["server/ops/accounts.hpp"]},
         ["against the layers: client/world -> server/ops"]),
        ("server uses the client", {"server/world/bad.hpp": ["client/world/replicas.hpp"]},
         ["against the layers: server/world -> client/world"]),
        ("swarm uses client/app", {"swarm/bad.hpp": ["client/app/main.cpp"]},
         ["against the layers: swarm -> client/app"]),
        ("swarm uses the server", {"swarm/bad.hpp": ["server/main.cpp"]},
         ["against the layers: swarm -> server"]),
        ("view uses the client", {"view/map/bad.hpp": ["client/world/replicas.hpp"]},
         ["against the layers: view/map -> client/world"]),
        ("a room uses one above it", {"server/ops/bad.hpp": ["server/world/world.hpp"]},
         ["cycle: server/ops -> server/world -> server/ops",
          "against the layers: server/ops -> server/world"]),
        ("a room uses its peer", {"view/svg/bad.hpp": ["view/terminal/screen.hpp"]},
         ["against the layers: view/svg -> view/terminal"]),
        ("the world uses the session", {"client/world/bad.hpp": ["client/session/session.hpp"]},
         ["cycle: client/session -> client/world -> client/session",
          "against the layers: client/world -> client/session"]),
        ("a room uses a sub-folder of one above it", {"client/world/bad.hpp": ["client/session/turn/step.hpp"],
                                                        "client/session/turn/step.hpp": []},
         ["against the layers: client/world -> client/session/turn"]),
        ("a circle", {"shared/protocol/bad.hpp": ["shared/net/connection.hpp"]},
         ["cycle: shared/net -> shared/protocol -> shared/net"]),
        ("a circle through two folders", {"shared/platform/bad.hpp": ["shared/net/connection.hpp"]},
         ["cycle: shared/net -> shared/platform -> shared/net"]),
        ("a circle through three folders", {"shared/cli/a.hpp": ["shared/tls/b.hpp"],
                                            "shared/tls/b.hpp": ["shared/text/c.hpp"],
                                            "shared/text/c.hpp": ["shared/cli/a.hpp"]},
         ["cycle: shared/cli -> shared/tls -> shared/text -> shared/cli"]),
        ("a folder of 26 files", {f"swarm/part_{n}.hpp": [] for n in range(25)},
         ["oversize: swarm holds 26 files (at most 25)"]),
        ("a test folder of 26 files", {f"tests/support/part_{n}.hpp": [] for n in range(26)},
         ["oversize: tests/support holds 26 files (at most 25)"]),
    ]

    def test_each_fault_fails_with_its_line(self):
        for what, extra, expected in self.CASES:
            with self.subTest(what):
                status, _, err = run_house(with_files(extra))
                self.assertEqual(status, 1, err)
                violations = [line for line in err.splitlines() if line.startswith(("cycle:", "against", "oversize:"))]
                self.assertEqual(len(violations), len(expected), err)
                for line, start in zip(violations, expected):
                    self.assertTrue(line.startswith(start), err)

    def test_the_allowed_uses_pass(self):
        for what, extra in [
            ("swarm uses the session and the world", {"swarm/ok.hpp": ["client/session/session.hpp"]}),
            ("the program uses its lowest room", {"server/ok.hpp": ["server/ops/accounts.hpp"]}),
            ("view uses shared", {"view/terminal/ok.hpp": ["shared/platform/clock.hpp"]}),
            ("a sub-folder uses its room and those below", {"client/session/turn/step.hpp": [
                "client/session/session.hpp", "client/world/replicas.hpp"]}),
            ("25 files are not too many", {f"swarm/part_{n}.hpp": [] for n in range(24)}),
        ]:
            with self.subTest(what):
                status, _, err = run_house(with_files(extra))
                self.assertEqual(status, 0, err)

    def test_an_allowed_oversize_folder_passes_and_is_named(self):
        extra = {f"swarm/part_{n}.hpp": [] for n in range(30)}
        status, _, err = run_house(with_files(extra), "--allow-oversize", "swarm")
        self.assertEqual(status, 0, err)
        self.assertIn("allowed for now: swarm holds 31 files (at most 25)", err)
        # Another folder over the limit still fails.
        extra.update({f"view/map/part_{n}.hpp": [] for n in range(30)})
        status, _, err = run_house(with_files(extra), "--allow-oversize", "swarm")
        self.assertEqual(status, 1, err)
        self.assertIn("oversize: view/map holds 31 files (at most 25)", err)

    def test_an_allowance_no_longer_needed_is_said(self):
        status, _, err = run_house(CLEAN, "--allow-oversize", "swarm")
        self.assertEqual(status, 0, err)
        self.assertIn("no longer needed: --allow-oversize swarm (it holds 1, at most 25)", err)


if __name__ == "__main__":
    HOUSE = sys.argv.pop(1)
    unittest.main()
