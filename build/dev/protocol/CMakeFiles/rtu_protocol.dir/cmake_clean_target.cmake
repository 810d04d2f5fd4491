file(REMOVE_RECURSE
  "librtu_protocol.a"
)
