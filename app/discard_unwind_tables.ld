/* The installer is built without exceptions, and nothing in it registers or
   reads unwind tables: the startup code registers its frame list only when the
   libgcc DLL is loaded, which this static image never loads. So the runtime
   libraries' .eh_frame entries are dead weight (about 2.5 KiB of the image);
   only crtbegin's and crtend's stay, so the list the startup code points at
   remains well formed. */
SECTIONS { /DISCARD/ : { *(EXCLUDE_FILE(*crtbegin.o *crtend.o) .eh_frame) } } INSERT AFTER .text;
