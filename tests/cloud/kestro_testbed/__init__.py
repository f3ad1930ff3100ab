"""The cloud test bed: moto's server application behind a thin WSGI layer of ours (see README.md)."""
