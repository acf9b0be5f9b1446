/* The reserved payload region, taken byte for byte from the template file that the build
   generates; HELPSITE_REGION_FILE names it. Read-only data, never written at run time. */

#if defined(_WIN32)
        .section .rdata,"dr"
#else
        .section .rodata
#endif
        .balign 16
        .globl helpsite_payload_region
#if !defined(_WIN32)
        .type helpsite_payload_region, @object
        .size helpsite_payload_region, 8000024
#endif
helpsite_payload_region:
        .incbin HELPSITE_REGION_FILE

#if !defined(_WIN32)
        .section .note.GNU-stack,"",@progbits
#endif
