"""The start-up benchmark's parts: subjects (bundles and their peers), wall-time and memory
measurement, instruction counts, the online-update figures and the printed table."""
