// managed memory (to be written)
