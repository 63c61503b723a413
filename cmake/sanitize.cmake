# Every program links the sanitizer runtime when one is chosen; compile flags are per target
# (see vb_target_defaults).
if(VB_SANITIZE)
  add_link_options(-fsanitize=${VB_SANITIZE})
endif()
