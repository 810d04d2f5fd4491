# Empty compiler generated dependencies file for rtu_protocol.
# This may be replaced when dependencies are built.
