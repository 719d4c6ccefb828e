/* Added to the linker's own script for membrix (see tick_path.h): the code
   and the data of an idle tick each start on a page of their own, so each
   takes as few pages as its size allows. */
SECTIONS
{
  .tick_text : ALIGN(4096) { *(.tick_text) }
}
INSERT AFTER .text;
SECTIONS
{
  .tick_data : ALIGN(4096) { *(.tick_data) }
}
INSERT AFTER .data;
