"""exit on one thread while another sets up the URL session's TLS library or runs a transfer:
the process must end with status 0, never crash in an exit-time cleanup. The window is small,
so the fixture runs many times with exit at different moments of the set-up."""

import os
import unittest

import tavrel_test as t

FIXTURE = os.path.join(t.BUILD_DIR, "bin", "url_session_exit_fixture")


class ExitDuringRequest(unittest.TestCase):
    def test_exit_while_the_session_starts_gives_status_0(self):
        statuses = {}
        for delay in range(0, 2000, 20):
            result = t.run([FIXTURE, str(delay)], env=t.clean_env(), timeout=20)
            if result.returncode != 0:
                statuses[delay] = result.returncode
        self.assertEqual(statuses, {}, "exit delay in microseconds: status")


if __name__ == "__main__":
    unittest.main()
