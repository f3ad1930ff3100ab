"""Placeholder."""


def check(call):
    pass
