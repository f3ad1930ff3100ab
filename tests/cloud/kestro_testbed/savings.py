"""Placeholder, replaced below."""


def records(stack_id):
    return {}
