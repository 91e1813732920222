/* NodulexP.cmd: run by nodulexd after every scan with one argument:    */
/*   "C" when the common log Nodulex.Log was written,                   */
/*   "S" when a per-scan log Nodulex-YYYYMMDD-HHMMSS.Log was written.   */
/* This scan's logs are complete by then; the HTML and text result      */
/* files still hold the previous scan (they are written after this).    */
/* What the script prints goes to NodulexP.out, replaced at every run.  */
/* This sample notes each run in postscan.log; put your own steps here. */
parse arg kind
call lineout 'postscan.log', date('S') time('N') kind
call lineout 'postscan.log'
exit 0
