# Messages are written in the sources as UTF-8 Chinese text and emitted as GBK
# (code page 936) bytes: GCC converts the string literals of a target that holds
# messages.
function(use_gbk_messages target)
  target_compile_options(${target} PRIVATE -fexec-charset=GBK)
endfunction()
