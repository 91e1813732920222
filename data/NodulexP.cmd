/* NodulexP.cmd: run by nodulexd after every scan with one argument:    */
/*   "C" when the common log Nodulex.Log was written,                   */
/*   "S" when a per-scan log Nodulex-YYYYMMDD-HHMMSS.Log was written.   */
/* This sample notes each run in postscan.log; put your own steps here. */
parse arg kind
call lineout 'postscan.log', date('S') time('N') kind
call lineout 'postscan.log'
exit 0
