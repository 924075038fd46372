"""Every scenario of scenarios.py on each program and desktop it names (test ids: program-desktop-scenario)."""
from harness.runner import Run


def test_scenario(program, scenario):
    print(Run(program, scenario).run())
